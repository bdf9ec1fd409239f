# Real-clock runs against outside servers whose timings a machine loaded by the other tests
# would spoil: ctest runs them alone.
set_tests_properties(StreamInterop.IcecastOutagesRestartAndTitlesKeepTheProgrammeAtItsMoment PROPERTIES RUN_SERIAL TRUE)
