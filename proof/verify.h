// Checks a storage folder's record: each closed hour file against its day's manifest, each
// manifest's link to the one before, and each finished day's signature.
#pragma once
#include <string>
#include <vector>

#include "proof/sign.h"

struct VerifyScope {
  std::string fromHour;    // "YYYYMMDD_HH": hours before it are not checked; empty: from the first
  std::string toHour;      // hours from it on are not checked; empty: to the last
  std::string openHour;    // the hour still recording (not closed, so not checked)
  std::string purgedHour;  // hours up to it may be gone: the purge took them
  const SignKey* key;      // the public key, or null when manifests are not signed
  std::string today;       // "YYYYMMDD": this day's manifest, and the newest, may be unsigned yet
};

struct VerifyReport {
  int hours = 0;      // hour files checked
  int manifests = 0;  // manifests read
  int signatures = 0; // signatures that held
  std::vector<std::string> problems;  // one line each: what is wrong and which file
};

// Checks folder (ending in '/') within scope, adding to report. Cannot fail: what cannot be
// read is a problem of the report.
void VerifyFolder(const std::string& folder, const VerifyScope& scope, VerifyReport* report);
