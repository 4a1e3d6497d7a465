// The update's new conference file takes the mode of the one it replaces,
// whatever the umask of the run: a file the user keeps private stays so, and
// one others may read stays readable by them.
#include "update_run.h"

namespace {

class Modes : public UpdateRun {};

TEST_F(Modes, ConferenceFileKeepsItsModeAcrossTheUpdate) {
  const Files& s = setups[0];  // a conference file and a capture with an unscanned rest
  for (mode_t mode : {0600, 0640, 0644, 0664})
    for (mode_t mask : {022, 077}) {
      SCOPED_TRACE(testing::Message() << std::oct << mode << " umask " << mask);
      put(s);
      ASSERT_EQ(chmod(s.confat, mode), 0);
      Ran r = inchild([&](MemConsole& c) {
        umask(mask);
        keys(s, c);
      });
      ASSERT_EQ(r.code(), 0) << r.screen;
      struct stat st;
      ASSERT_EQ(stat(s.confat, &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode);
      EXPECT_EQ(now(s), s.unread);
    }
}

}  // namespace
