// Manifests are small (24 lines a day): each change reads, edits and rewrites the whole file, so
// a reader never sees half a line and a crash leaves the old manifest or the new one.
#include "proof/manifest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "store/textfile.h"

namespace {

const char MANIFEST_SUFFIX[] = ".sha256";
const char MANIFEST_LINK[] = "# previous ";

bool Digits(const char* p, int n) {
  for (int i = 0; i < n; i++)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

std::string FolderOf(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? std::string(path, size_t(slash - path + 1)) : std::string();
}

}  // namespace

bool ManifestNameIs(const char* name) {
  return name && strlen(name) == 8 + sizeof MANIFEST_SUFFIX - 1 && Digits(name, 8) &&
         strcmp(name + 8, MANIFEST_SUFFIX) == 0;
}

int ManifestNameOfHour(const char* hourName, char* out, size_t size) {
  if (!hourName || strlen(hourName) < 9 || !Digits(hourName, 8) || hourName[8] != '_') return 1;
  snprintf(out, size, "%.8s%s", hourName, MANIFEST_SUFFIX);
  return 0;
}

int ManifestPreviousName(const char* folder, const char* name, char* out, size_t size) {
  std::error_code ec;
  std::string best;
  for (const auto& e : std::filesystem::directory_iterator(folder[0] ? folder : ".", ec)) {
    std::string n = e.path().filename().string();
    if (ManifestNameIs(n.c_str()) && n < name && n > best) best = n;
  }
  if (best.empty()) return 1;
  snprintf(out, size, "%s", best.c_str());
  return 0;
}

int ManifestRead(const char* path, Manifest* out) {
  TextReader r{};
  if (TextReaderOpen(&r, path) != 0) return 1;
  *out = Manifest{};
  int rc = 0;
  for (int n = 0; TextReaderNext(&r) >= 0; n++) {
    const char* l = r.line;
    if (n == 0 && strncmp(l, MANIFEST_LINK, sizeof MANIFEST_LINK - 1) == 0) {
      const char* p = l + sizeof MANIFEST_LINK - 1;
      if (strcmp(p, "none") == 0) continue;
      const char* sp = strchr(p, ' ');
      if (sp && size_t(sp - p) < sizeof out->previous && DigestHexParse(sp + 1, out->previousSha) == 0 &&
          strlen(sp + 1) == DIGEST_HEX - 1) {
        snprintf(out->previous, sizeof out->previous, "%.*s", int(sp - p), p);
        continue;
      }
      rc = 2;
      break;
    }
    ManifestLine m{};
    size_t len = strlen(l);
    // "<64 hex>  <name>", as sha256sum writes in text mode.
    if (len < DIGEST_HEX + 2 || l[DIGEST_HEX - 1] != ' ' || l[DIGEST_HEX] != ' ' ||
        DigestHexParse(l, m.sha) != 0 || len - (DIGEST_HEX + 1) >= sizeof m.name) {
      rc = 2;
      break;
    }
    snprintf(m.name, sizeof m.name, "%s", l + DIGEST_HEX + 1);
    out->lines.push_back(m);
  }
  TextReaderClose(&r);
  return rc;
}

std::string ManifestFormat(const Manifest& m) {
  std::string out = MANIFEST_LINK;
  char hex[DIGEST_HEX];
  if (m.previous[0]) {
    DigestHex(m.previousSha, hex);
    out += m.previous;
    out += " ";
    out += hex;
  } else {
    out += "none";
  }
  out += "\n";
  for (const ManifestLine& l : m.lines) {
    DigestHex(l.sha, hex);
    out += hex;
    out += "  ";
    out += l.name;
    out += "\n";
  }
  return out;
}

int ManifestHourAdd(const char* hourPath, const uint8_t sha[DIGEST_BYTES], std::string* manifestPath,
                    bool* begun) {
  std::string folder = FolderOf(hourPath);
  const char* hourName = hourPath + folder.size();
  char name[MANIFEST_NAME_CHARS];
  if (strlen(hourName) >= MANIFEST_NAME_CHARS || ManifestNameOfHour(hourName, name, sizeof name) != 0) return 1;
  std::string path = folder + name;
  Manifest m{};
  int rc = ManifestRead(path.c_str(), &m);
  if (rc == 2) return 1;  // a damaged manifest is evidence: never rewritten over
  bool fresh = rc == 1;
  if (fresh) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return 1;  // there but unreadable
    m = Manifest{};
    char prev[MANIFEST_NAME_CHARS];
    if (ManifestPreviousName(folder.c_str(), name, prev, sizeof prev) == 0) {
      std::string prevPath = folder + prev;
      if (DigestFile(prevPath.c_str(), m.previousSha) != 0) return 1;
      snprintf(m.previous, sizeof m.previous, "%s", prev);
    }
  }
  ManifestLine line{};
  snprintf(line.name, sizeof line.name, "%s", hourName);
  memcpy(line.sha, sha, DIGEST_BYTES);
  auto at = std::lower_bound(m.lines.begin(), m.lines.end(), line, [](const ManifestLine& a, const ManifestLine& b) {
    return strcmp(a.name, b.name) < 0;
  });
  if (at != m.lines.end() && strcmp(at->name, hourName) == 0) *at = line;
  else m.lines.insert(at, line);
  std::string text = ManifestFormat(m);
  if (TextFileReplace(path.c_str(), text.data(), text.size()) != 0) return 1;
  if (manifestPath) *manifestPath = path;
  if (begun) *begun = fresh;
  return 0;
}
