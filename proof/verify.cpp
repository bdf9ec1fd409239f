// The check reads every hour file once; with the processor's SHA instructions that is faster
// than the disk, so the figure is the disk's.
#include "proof/verify.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "proof/manifest.h"
#include "store/hourstore.h"

namespace {

std::string HourOf(const std::string& name) { return name.substr(0, 11); }
std::string DayOf(const std::string& name) { return name.substr(0, 8); }

bool InScope(const VerifyScope& s, const std::string& hour) {
  return (s.fromHour.empty() || hour >= s.fromHour) && (s.toHour.empty() || hour < s.toHour);
}

bool DayInScope(const VerifyScope& s, const std::string& day) {
  return (s.fromHour.empty() || day >= DayOf(s.fromHour)) && (s.toHour.empty() || day <= DayOf(s.toHour));
}

}  // namespace

void VerifyFolder(const std::string& folder, const VerifyScope& scope, VerifyReport* report) {
  std::vector<std::string> hours, manifests;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) {
    report->problems.push_back("cannot read folder " + folder);
    return;
  }
  for (; it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (HourFileNameIs(n.c_str())) hours.push_back(n);
    else if (ManifestNameIs(n.c_str())) manifests.push_back(n);
    if (ec) break;
  }
  std::sort(hours.begin(), hours.end());
  std::sort(manifests.begin(), manifests.end());
  auto add = [report](const std::string& s) { report->problems.push_back(s); };

  // The manifests: read, linked, signed.
  std::map<std::string, Manifest> byDay;
  for (size_t i = 0; i < manifests.size(); i++) {
    const std::string& name = manifests[i];
    std::string path = folder + name;
    Manifest m;
    int rc = ManifestRead(path.c_str(), &m);
    if (rc == 1) {
      add("unreadable manifest " + path);
      continue;
    }
    if (rc == 2) add("damaged manifest " + path + ": a line is not a manifest's");
    byDay[DayOf(name)] = m;
    if (!DayInScope(scope, DayOf(name))) continue;
    report->manifests++;
    // The link: to the manifest just before it in the folder, whose SHA-256 it holds. The first
    // one left may point at a day the purge took.
    if (i > 0) {
      std::string prevPath = folder + manifests[i - 1];
      uint8_t sha[DIGEST_BYTES];
      if (manifests[i - 1] != m.previous)
        add("broken chain at " + path + ": it follows " + (m.previous[0] ? m.previous : std::string("nothing")) +
            ", the folder has " + manifests[i - 1]);
      else if (DigestFile(prevPath.c_str(), sha) != 0 || memcmp(sha, m.previousSha, DIGEST_BYTES) != 0)
        add("broken chain at " + path + ": " + manifests[i - 1] + " is not the one it was linked to");
    } else if (m.previous[0] && (scope.purgedHour.empty() || DayOf(m.previous) >= DayOf(scope.purgedHour))) {
      add("broken chain at " + path + ": " + m.previous + " is missing");
    }
    // The newest day may still be open (a logger stopped in it signs it when the next begins).
    if (scope.key && DayOf(name) < scope.today && i + 1 < manifests.size()) {
      int s = SignCheck(*scope.key, path.c_str());
      if (s == 0) report->signatures++;
      else add((s == 1 ? "unsigned manifest " : "bad signature of manifest ") + path);
    }
  }

  // The hours: each closed one listed with its own SHA-256; each listed one there.
  for (const std::string& n : hours) {
    std::string hour = HourOf(n);
    if (!InScope(scope, hour) || (!scope.openHour.empty() && hour >= scope.openHour)) continue;
    report->hours++;
    std::string path = folder + n;
    auto day = byDay.find(DayOf(n));
    const ManifestLine* line = nullptr;
    if (day != byDay.end())
      for (const ManifestLine& l : day->second.lines)
        if (n == l.name) line = &l;
    if (!line) {
      add("unlisted hour file " + path);
      continue;
    }
    uint8_t sha[DIGEST_BYTES];
    if (DigestFile(path.c_str(), sha) != 0) add("unreadable hour file " + path);
    else if (memcmp(sha, line->sha, DIGEST_BYTES) != 0) add("changed hour file " + path);
  }
  for (const auto& [day, m] : byDay) {
    if (!DayInScope(scope, day)) continue;
    for (const ManifestLine& l : m.lines) {
      std::string hour = HourOf(l.name);
      if (!InScope(scope, hour) || std::binary_search(hours.begin(), hours.end(), std::string(l.name))) continue;
      if (!scope.purgedHour.empty() && hour <= scope.purgedHour) continue;  // gone with its age
      add("missing hour file " + folder + l.name);
    }
  }
}
