// A view for tests: registers itself while it lives and keeps the kind and logger of every
// notice, with a copy of the text an event or purge notice carries.
#pragma once
#include <string>
#include <vector>

#include "model/notify.h"

struct NoticeSeen {
  int kind;
  int logger;
  std::string text;  // the event's text, or the purge's file name; copied during the call
  int purgeStep;     // VIEW_PURGE: the step shown, else -1
};

class NoticeLog {
 public:
  NoticeLog();
  ~NoticeLog();
  NoticeLog(const NoticeLog&) = delete;
  NoticeLog& operator=(const NoticeLog&) = delete;
  // The kinds seen, in order.
  std::vector<int> Kinds() const;
  std::vector<NoticeSeen> seen;

 private:
  int slot_;
};
