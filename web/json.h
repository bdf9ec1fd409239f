// The few JSON pieces the web answers are made of: quoted texts, time stamps and the error
// line. Writing only; the server reads no JSON.
#pragma once
#include <string>

#include "model/timestamp.h"

// Appends text as a JSON string, quotes included; control characters and bytes that are no
// UTF-8 come out as \u escapes of the byte, so any event text gives valid JSON. Cannot fail.
void JsonString(std::string* out, const char* text);
// Appends t as "YYYY-MM-DD HH:MM:SS.mmm" (the event times of the views). Cannot fail.
void JsonTime(std::string* out, TimeStamp t);
// Appends `, "NAME_utc": ` (`, "utc": ` for an empty name) and local time t in pass (2: the
// second pass of a repeated hour) as "YYYY-MM-DDTHH:MM:SS.mmmZ", or null for a local time
// that names no instant: how every time leaves the web API beside its local text. Cannot fail.
void JsonUtcField(std::string* out, const char* name, TimeStamp t, int pass = 1);
// The one-line body of a refused request: {"error": "why"} and a line feed. Cannot fail.
std::string JsonError(const char* why);
