// A fresh logger state and a temporary folder for the tests of the logger's text files.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "audio/record.h"
#include "model/logger.h"
#include "audio/devices.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "store/config.h"
#include "store/eventsave.h"
#include "store/folderlock.h"
#include "store/textfile.h"

// Copies a text into a fixed field, cut to fit.
template <size_t N>
void SetText(char (&field)[N], const char* text) {
  TextCopy(field, static_cast<int>(N), text);
}

class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvstoreXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    ResetState();
    ConsoleSetEcho(false);
    ConsoleClear();
  }
  void TearDown() override {
    EventLogSaveWait();  // a save on the worker writes into the folder removed below
    ResetState();
    ClockSetReal();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  static void ResetState() {
    for (LoggerState& l : Loggers) {
      while (EventRecord* r = EventListHead(&l.events)) {
        EventRemove(r);
        EventRecordFree(r);
      }
    }
    LoggerInitAll();
    RecordResetAll();
    FolderLocksReleaseAll();
    ConfigSettingsInit();
    SoundDevices = SoundDeviceTable{};
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir / name); }
  // Whether a rewrite's temporary file was left in the folder.
  bool TempLeft() const {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().filename().string().find(".tmp") != std::string::npos) return true;
    }
    return false;
  }
  static bool ConsoleHas(const std::string& part) {
    for (int i = 0; i < ConsoleLineCount(); i++) {
      const char* line = ConsoleLine(i);
      if (line && std::string(line).find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::filesystem::path dir;
};
