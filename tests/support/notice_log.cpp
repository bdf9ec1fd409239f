/*
 * Copies view notices into a list as they arrive, holding only strings of its own. The constructor
 * registers a callback with the object as its user pointer, and the destructor gives the slot
 * back.
 */
#include "support/notice_log.h"

#include "store/hourstore.h"

static void NoticeLogRecord(const ViewNotice& n, void* user) {
  NoticeSeen s{n.kind, n.logger, "", -1};
  if (n.event) s.text = n.event->text;
  if (n.kind == VIEW_PURGE) {
    s.purgeStep = PurgeShownGet()->step;
    if (PurgeShownGet()->name) s.text = PurgeShownGet()->name;
  }
  static_cast<NoticeLog*>(user)->seen.push_back(s);
}

NoticeLog::NoticeLog() : slot_(ViewRegister(NoticeLogRecord, this)) {}

NoticeLog::~NoticeLog() { ViewUnregister(slot_); }

std::vector<int> NoticeLog::Kinds() const {
  std::vector<int> out;
  for (const NoticeSeen& s : seen) out.push_back(s.kind);
  return out;
}
