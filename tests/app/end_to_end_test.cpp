// End-to-end tests of the built program, run as an installer runs it.

// Runs the built program the way an installer does, in a fresh folder, and
// looks only at what it leaves on disk and at its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/text_encoding.h"
#include "tests/support/child_process.h"
#include "tests/support/run_program.h"
#include "tests/support/system_oddities.h"
#include "tests/support/temp_dir.h"

namespace fp {
namespace {

using test::EndlessDevice;
using test::Exists;
using test::MakeFifo;
using test::ReadFileBytes;
using test::RunningAsRoot;
using test::UnprivilegedPrefix;
using test::UnprivilegedRunner;
using test::WriteFileBytes;

class EndToEnd : public ::testing::Test {
 protected:
  // Runs the program in the test's folder; every run must exit with 0.
  void Run(const std::vector<std::u16string>& args, ChildOptions options = {}) {
    options.working_directory = dir.Path();
    // Where the Linux build looks for its settings: a folder of the test's
    // own rather than the user's.
    options.environment.push_back({u"XDG_DATA_HOME", dir.Path()});
    ASSERT_EQ(test::RunProgramUnderTest(args, options), 0);
  }

  // The same as an ordinary user (the caller skips where that cannot be
  // done), with the settings looked for in settings_home.
  void RunUnprivileged(const std::vector<std::u16string>& args,
                       const std::u16string& settings_home) {
    std::vector<std::u16string> full = UnprivilegedPrefix(test::ProgramPath());
    full.insert(full.end(), args.begin(), args.end());
    ChildOptions options;
    options.working_directory = dir.Path();
    options.environment.push_back({u"XDG_DATA_HOME", settings_home});
    options.timeout_seconds = 120;
    ASSERT_EQ(RunChild(UnprivilegedRunner(), full, options), 0);
  }

  std::u16string At(std::u16string_view name) const { return dir / name; }

  test::TempDir dir;
};

TEST_F(EndToEnd, OtherArgumentCountsTouchNothing) {
  WriteFileBytes(At(u"a"), "a");
  WriteFileBytes(At(u"b"), "b");
  Run({});
  Run({At(u"a"), At(u"b"), At(u"c")});
  EXPECT_EQ(ReadFileBytes(At(u"b")), "b");
  EXPECT_FALSE(Exists(At(u"c")));
  EXPECT_FALSE(Exists(At(u"b.tmp")));
}

TEST_F(EndToEnd, ReplaceCopiesSourceOverTarget) {
  WriteFileBytes(At(u"new.bin"), std::string("new\0bytes", 9));
  WriteFileBytes(At(u"app.bin"), "old and longer");
  Run({At(u"new.bin"), At(u"app.bin")});
  EXPECT_EQ(ReadFileBytes(At(u"app.bin")), std::string("new\0bytes", 9));
  EXPECT_EQ(ReadFileBytes(At(u"new.bin")), std::string("new\0bytes", 9));
  EXPECT_FALSE(Exists(At(u"app.bin.tmp")));
}

// A "<target>.tmp" that an earlier run left read-only (the copy of a
// read-only source that could not take its target's place) is this
// program's own name: it is deleted and made anew, as any file left there.
TEST_F(EndToEnd, AReadOnlyTemporaryLeftBesideTheTargetIsMadeAnew) {
  WriteFileBytes(At(u"new.bin"), "new");
  WriteFileBytes(At(u"app.bin"), "old");
  WriteFileBytes(At(u"app.bin.tmp"), "stale");
  std::filesystem::permissions(std::filesystem::path(At(u"app.bin.tmp")),
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  Run({At(u"new.bin"), At(u"app.bin")});
  EXPECT_EQ(ReadFileBytes(At(u"app.bin")), "new");
  EXPECT_FALSE(Exists(At(u"app.bin.tmp")));
}

TEST_F(EndToEnd, ReplaceCreatesAMissingTarget) {
  WriteFileBytes(At(u"new.bin"), "new");
  Run({u"new.bin", u"app.bin"});  // relative names resolve against the current folder
  EXPECT_EQ(ReadFileBytes(At(u"app.bin")), "new");
  EXPECT_FALSE(Exists(At(u"app.bin.tmp")));
}

TEST_F(EndToEnd, ReplaceWithAMissingSourceTouchesNothing) {
  WriteFileBytes(At(u"app.bin"), "old");
  Run({At(u"missing"), At(u"app.bin")});
  Run({dir.Path(), At(u"app.bin")});  // a directory is no source
  EXPECT_EQ(ReadFileBytes(At(u"app.bin")), "old");
  EXPECT_FALSE(Exists(At(u"app.bin.tmp")));
}

TEST_F(EndToEnd, ReplaceLeavesAFileThatIsBothSourceAndTargetAlone) {
  WriteFileBytes(At(u"app.bin"), "keep");
  Run({At(u"app.bin"), test::JoinPath(test::JoinPath(dir.Path(), u"."), u"app.bin")});
  EXPECT_EQ(ReadFileBytes(At(u"app.bin")), "keep");
  EXPECT_FALSE(Exists(At(u"app.bin.tmp")));
}

TEST_F(EndToEnd, ATargetInUseStaysWithTheCopyBesideIt) {
  WriteFileBytes(At(u"new.bin"), "new");
  WriteFileBytes(At(u"app.bin"), "old");
  {
    HeldFile held(At(u"app.bin"));
    if (!held.Held()) GTEST_SKIP() << "this system does not lock files in use";
    Run({At(u"new.bin"), At(u"app.bin")});
  }
  EXPECT_EQ(ReadFileBytes(At(u"app.bin")), "old");
  EXPECT_EQ(ReadFileBytes(At(u"app.bin.tmp")), "new");
}

TEST_F(EndToEnd, JobListCopiesEveryJobAndWritesOk) {
  WriteFileBytes(At(u"a.txt"), "A");
  WriteFileBytes(At(u"b.txt"), "B");
  WriteFileBytes(At(u"old.txt"), "old");
  WriteFileBytes(At(u"result.txt"), "stale content that must go");
  const std::string list = EncodeText(At(u"result.txt")) + "\r\n" +  // result file
                           EncodeText(At(u"a.txt")) + "\r\n" + EncodeText(At(u"x.txt")) + "\r\n" +
                           EncodeText(At(u"missing")) + "\r\n" + EncodeText(At(u"y.txt")) +
                           "\n" +  // LF-only endings read the same
                           "b.txt\r\nold.txt\r\n";
  WriteFileBytes(At(u"list.txt"), list);
  Run({At(u"list.txt")});
  EXPECT_EQ(ReadFileBytes(At(u"x.txt")), "A");
  EXPECT_FALSE(Exists(At(u"y.txt")));
  EXPECT_EQ(ReadFileBytes(At(u"old.txt")), "B");
  EXPECT_EQ(ReadFileBytes(At(u"result.txt")), "OK\r\n");
}

TEST_F(EndToEnd, JobListNamesInTheTextEncodingReachTheFileSystem) {
  const std::u16string name = u"Z\u00FCrich \u00E9t\u00E9.txt";
  WriteFileBytes(At(u"a.txt"), "A");
  WriteFileBytes(At(u"list.txt"), "result.txt\r\na.txt\r\n" + EncodeText(name) + "\r\n");
  Run({u"list.txt"});
  EXPECT_EQ(ReadFileBytes(At(name)), "A");
}

TEST_F(EndToEnd, AnEmptyQuotedArgumentVanishes) {
  WriteFileBytes(At(u"a.txt"), "A");
  WriteFileBytes(At(u"list.txt"), "result.txt\r\na.txt\r\nx.txt\r\n");
  Run({u"", u"list.txt"});
  EXPECT_EQ(ReadFileBytes(At(u"x.txt")), "A");
  EXPECT_EQ(ReadFileBytes(At(u"result.txt")), "OK\r\n");
}

TEST_F(EndToEnd, JobsThatAllFailStillGetOk) {
  WriteFileBytes(At(u"list.txt"), "result.txt\r\nmissing1\r\nx\r\nmissing2\r\n");
  Run({u"list.txt"});
  EXPECT_EQ(ReadFileBytes(At(u"result.txt")), "OK\r\n");
  EXPECT_FALSE(Exists(At(u"x")));
}

TEST_F(EndToEnd, AMissingListWritesNoResult) {
  ChildOptions options;
  options.stdout_file = At(u"stdout.txt");
  Run({u"list.txt"}, options);
  EXPECT_EQ(ReadFileBytes(At(u"stdout.txt")), "");
}

TEST_F(EndToEnd, AnEmptyResultNameSendsOkToStandardOutput) {
  WriteFileBytes(At(u"list.txt"), "");
  ChildOptions options;
  options.stdout_file = At(u"stdout.txt");
  Run({u"list.txt"}, options);
  EXPECT_EQ(ReadFileBytes(At(u"stdout.txt")), "OK\r\n");

  WriteFileBytes(At(u"a.txt"), "A");
  WriteFileBytes(At(u"list.txt"), "\r\na.txt\r\nx.txt\r\n");
  Run({u"list.txt"}, options);
  EXPECT_EQ(ReadFileBytes(At(u"stdout.txt")), "OK\r\n");
  EXPECT_EQ(ReadFileBytes(At(u"x.txt")), "A");
}

TEST_F(EndToEnd, WithoutStandardOutputTheOkIsLostQuietly) {
  WriteFileBytes(At(u"list.txt"), "");
  ChildOptions options;
  options.stdout_closed = true;
  Run({u"list.txt"}, options);  // exit code 0, no crash
  // Nor does the "OK" land in a file instead.
  EXPECT_EQ(dir.Names(), std::vector<std::u16string>{u"list.txt"});
}

TEST_F(EndToEnd, AnUnwritableResultStillEndsWithZero) {
  WriteFileBytes(At(u"list.txt"),
                 EncodeText(test::JoinPath(At(u"no-such-dir"), u"r.txt")) + "\r\n");
  Run({u"list.txt"});
  EXPECT_FALSE(Exists(At(u"no-such-dir")));
}

// Hostile input: names that are no regular files, links, set-ID bits, NUL
// bytes in names, and the updater's own ".tmp" pattern. Each case builds
// its folder, runs the program once (a run that does not end in time
// fails), and checks what is left. A case whose system lacks what it needs
// is skipped with the reason.
struct HostileCase {
  const char* label;
  // Builds the folder; returns why the case cannot run here, or "".
  std::function<std::string(class HostileInput&)> setup;
  // The program's arguments.
  std::function<std::vector<std::u16string>(HostileInput&)> args;
  // Checks the folder afterwards.
  std::function<void(HostileInput&)> check;
};

namespace fs = std::filesystem;

class HostileInput : public EndToEnd, public ::testing::WithParamInterface<HostileCase> {
 public:
  using EndToEnd::At;
  fs::path P(std::u16string_view name) const { return fs::path(At(name)); }
  // A job list of result file and job lines, each line as raw bytes.
  std::vector<std::u16string> List(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    WriteFileBytes(At(u"list.txt"), text);
    return {At(u"list.txt")};
  }
  std::string Result() { return Exists(At(u"result.txt")) ? ReadFileBytes(At(u"result.txt")) : ""; }
  bool IsFifo(std::u16string_view name) { return fs::is_fifo(fs::symlink_status(P(name))); }
};

TEST_P(HostileInput, IsRefusedOrHandledSafely) {
  const HostileCase& c = GetParam();
  const std::string missing = c.setup(*this);
  if (!missing.empty()) GTEST_SKIP() << missing;
  ChildOptions options;
  options.timeout_seconds = 120;
  Run(c.args(*this), options);
  c.check(*this);
}

std::string NoFifos(HostileInput& t, std::u16string_view name) {
  return MakeFifo(t.At(name)) ? "" : "this system has no FIFOs";
}

std::string Source(HostileInput& t) {
  WriteFileBytes(t.At(u"src.bin"), "new");
  WriteFileBytes(t.At(u"app.bin"), "old");
  return "";
}

std::string SetIdBits(HostileInput& t) {
  Source(t);
  std::error_code error;
  fs::permissions(t.P(u"src.bin"),
                  fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit |
                      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  error);
  if (error ||
      (fs::status(t.P(u"src.bin")).permissions() & fs::perms::set_uid) == fs::perms::none) {
    return "this system has no set-ID bits";
  }
  return "";
}

std::string Link(HostileInput& t, const char16_t* to) {
  Source(t);
  WriteFileBytes(t.At(u"conf.ini"), "old");
  std::error_code error;
  fs::create_symlink(fs::path(to), t.P(u"link.ini"), error);
  return error ? "links cannot be made here: " + error.message() : "";
}

void OldTargetAndNothingElse(HostileInput& t) {
  EXPECT_EQ(ReadFileBytes(t.At(u"app.bin")), "old");
  EXPECT_FALSE(Exists(t.At(u"app.bin.tmp")));
}

void CarriesNoSetIdBits(HostileInput& t, std::u16string_view name) {
  EXPECT_EQ(ReadFileBytes(t.At(name)), "new");
  const fs::perms perms = fs::status(t.P(name)).permissions();
  EXPECT_EQ(perms & (fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit),
            fs::perms::none);
  EXPECT_EQ(perms & fs::perms::owner_exec, fs::perms::owner_exec);
}

const HostileCase kHostileCases[] = {
    {"TmpBesideTheTargetIsPutInPlace",
     [](auto& t) {
       WriteFileBytes(t.At(u"app.bin"), "OLD");
       WriteFileBytes(t.At(u"app.bin.tmp"), "NEW");
       return std::string();
     },
     [](auto& t) {
       return std::vector<std::u16string>{t.At(u"app.bin.tmp"), t.At(u"app.bin")};
     },
     [](auto& t) {
       EXPECT_EQ(ReadFileBytes(t.At(u"app.bin")), "NEW");
       EXPECT_FALSE(Exists(t.At(u"app.bin.tmp")));
     }},
    {"ALinkToTheSourceAsTheTemporaryIsNotPutInPlace",
     [](auto& t) {
       Source(t);
       std::error_code error;
       fs::create_symlink(fs::path(u"src.bin"), t.P(u"app.bin.tmp"), error);
       return error ? "links cannot be made here: " + error.message() : "";
     },
     [](auto& t) {
       return std::vector<std::u16string>{t.At(u"src.bin"), t.At(u"app.bin")};
     },
     [](auto& t) {
       EXPECT_FALSE(fs::is_symlink(fs::symlink_status(t.P(u"app.bin"))));
       EXPECT_EQ(ReadFileBytes(t.At(u"app.bin")), "new");
       EXPECT_FALSE(fs::exists(fs::symlink_status(t.P(u"app.bin.tmp"))));
     }},
    {"FifoAsSourceOfAReplace", [](auto& t) { return Source(t), NoFifos(t, u"fifo"); },
     [](auto& t) {
       return std::vector<std::u16string>{t.At(u"fifo"), t.At(u"app.bin")};
     },
     OldTargetAndNothingElse},
    {"FifoAsSourceOfAJob", [](auto& t) { return NoFifos(t, u"fifo"); },
     [](auto& t) {
       return t.List({"result.txt", "fifo", "x"});
     },
     [](auto& t) {
       EXPECT_FALSE(Exists(t.At(u"x")));
       EXPECT_EQ(t.Result(), "OK\r\n");
     }},
    {"EndlessDeviceAsSourceOfAReplace",
     [](auto& t) {
       Source(t);
       return EndlessDevice().empty() ? "no endless device here" : "";
     },
     [](auto& t) {
       return std::vector<std::u16string>{EndlessDevice(), t.At(u"app.bin")};
     },
     OldTargetAndNothingElse},
    {"EndlessDeviceAsSourceOfAJob",
     [](auto&) { return std::string(EndlessDevice().empty() ? "no endless device here" : ""); },
     [](auto& t) {
       return t.List({"result.txt", EncodeText(EndlessDevice()), "x"});
     },
     [](auto& t) {
       EXPECT_FALSE(Exists(t.At(u"x")));
       EXPECT_EQ(t.Result(), "OK\r\n");
     }},
    {"FifoAsTargetOfAReplace", [](auto& t) { return Source(t), NoFifos(t, u"fifo"); },
     [](auto& t) {
       return std::vector<std::u16string>{t.At(u"src.bin"), t.At(u"fifo")};
     },
     [](auto& t) {
       EXPECT_TRUE(t.IsFifo(u"fifo"));
       EXPECT_FALSE(Exists(t.At(u"fifo.tmp")));
     }},
    {"FifoAsTargetOfAJob", [](auto& t) { return Source(t), NoFifos(t, u"fifo"); },
     [](auto& t) {
       return t.List({"result.txt", "src.bin", "fifo"});
     },
     [](auto& t) {
       EXPECT_TRUE(t.IsFifo(u"fifo"));
       EXPECT_EQ(t.Result(), "OK\r\n");
     }},
    {"SetIdBitsAreNotCarriedByAReplace", SetIdBits,
     [](auto& t) {
       return std::vector<std::u16string>{t.At(u"src.bin"), t.At(u"app.bin")};
     },
     [](auto& t) { CarriesNoSetIdBits(t, u"app.bin"); }},
    {"SetIdBitsAreNotCarriedByAJob", SetIdBits,
     [](auto& t) {
       return t.List({"result.txt", "src.bin", "copy.bin"});
     },
     [](auto& t) { CarriesNoSetIdBits(t, u"copy.bin"); }},
    {"ALinkAsTargetOfAJobUpdatesTheFileItNames", [](auto& t) { return Link(t, u"conf.ini"); },
     [](auto& t) {
       return t.List({"result.txt", "src.bin", "link.ini"});
     },
     [](auto& t) {
       EXPECT_EQ(ReadFileBytes(t.At(u"conf.ini")), "new");
       EXPECT_TRUE(fs::is_symlink(fs::symlink_status(t.P(u"link.ini"))));
     }},
    {"ALinkNamingNothingFailsItsJob", [](auto& t) { return Link(t, u"nowhere.ini"); },
     [](auto& t) {
       return t.List({"result.txt", "src.bin", "link.ini"});
     },
     [](auto& t) {
       EXPECT_FALSE(Exists(t.At(u"nowhere.ini")));
       EXPECT_TRUE(fs::is_symlink(fs::symlink_status(t.P(u"link.ini"))));
       EXPECT_EQ(t.Result(), "OK\r\n");
     }},
    {"ANulInASourceFailsItsJob", Source,
     [](auto& t) {
       return t.List({"result.txt", std::string("src.bin\0junk", 12), "x"});
     },
     [](auto& t) {
       EXPECT_FALSE(Exists(t.At(u"x")));
       EXPECT_EQ(t.Result(), "OK\r\n");
     }},
    {"ANulInATargetFailsItsJob", Source,
     [](auto& t) {
       return t.List({"result.txt", "src.bin", std::string("x\0junk", 6)});
     },
     [](auto& t) {
       EXPECT_FALSE(Exists(t.At(u"x")));
       EXPECT_EQ(t.Result(), "OK\r\n");
     }},
    {"ANulInTheResultNameSendsNothing", Source,
     [](auto& t) {
       return t.List({std::string("result.txt\0junk", 15), "src.bin", "x"});
     },
     [](auto& t) {
       EXPECT_EQ(ReadFileBytes(t.At(u"x")), "new");
       EXPECT_FALSE(Exists(t.At(u"result.txt")));
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(kHostileCases),
                         [](const auto& case_info) { return std::string(case_info.param.label); });

// A target whose name with ".tmp" would be longer than a file system takes
// is replaced through a shorter temporary name beside it.
TEST_F(EndToEnd, ATargetWithALongNameIsReplaced) {
  const std::u16string target(252, u'n');
  WriteFileBytes(At(u"new.bin"), "new");
  WriteFileBytes(At(target), "old");
  Run({At(u"new.bin"), At(target)});
  EXPECT_EQ(ReadFileBytes(At(target)), "new");
  EXPECT_FALSE(Exists(At(target.substr(0, 251) + u".tmp")));
}

// A user who may write the target but may not create files in its folder
// still gets the copy, written in place, in both modes. Run as an ordinary
// user, since the superuser may create files anywhere.
TEST_F(EndToEnd, ATargetInAFolderClosedToNewFilesIsWrittenInPlace) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs the superuser, to run the program as another user";
  if (UnprivilegedRunner().empty()) GTEST_SKIP() << "no setpriv to run as an ordinary user";
  const auto open_to_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(fs::path(dir.Path()), open_to_all);
  fs::create_directory(fs::path(At(u"closed")));
  fs::permissions(fs::path(At(u"closed")), open_to_all);
  WriteFileBytes(At(u"src.bin"), "new");
  WriteFileBytes(At(u"closed/app.bin"), "old");
  WriteFileBytes(At(u"closed/job.bin"), "old");
  const auto readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const auto writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  fs::permissions(fs::path(At(u"src.bin")), readable);
  fs::permissions(fs::path(At(u"closed/app.bin")), readable | writable);
  fs::permissions(fs::path(At(u"closed/job.bin")), readable | writable);
  WriteFileBytes(At(u"list.txt"), "\r\nsrc.bin\r\nclosed/job.bin\r\n");
  fs::permissions(fs::path(At(u"list.txt")), readable);

  for (const auto& args : {std::vector<std::u16string>{u"src.bin", u"closed/app.bin"},
                           std::vector<std::u16string>{u"list.txt"}}) {
    ASSERT_NO_FATAL_FAILURE(RunUnprivileged(args, dir.Path()));
  }
  EXPECT_EQ(ReadFileBytes(At(u"closed/job.bin")), "new");
  EXPECT_EQ(ReadFileBytes(At(u"closed/app.bin")), "new");
  EXPECT_FALSE(Exists(At(u"closed/app.bin.tmp")));
}

// A job list in a folder closed to new files whose first job names the list
// itself: writing it in place would change the list under its reader and
// lose the jobs not yet read. That job fails; every other job is done.
TEST_F(EndToEnd, AListNamingItselfInAClosedFolderIsReadToItsEnd) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs the superuser, to run the program as another user";
  if (UnprivilegedRunner().empty()) GTEST_SKIP() << "no setpriv to run as an ordinary user";
  const auto all = fs::perms::all;
  const auto open_to_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(fs::path(dir.Path()), open_to_all);
  fs::create_directory(fs::path(At(u"closed")));
  fs::create_directory(fs::path(At(u"out")));
  fs::permissions(fs::path(At(u"out")), all);
  WriteFileBytes(At(u"src.bin"), "new");
  fs::permissions(fs::path(At(u"src.bin")), fs::perms::owner_read | fs::perms::others_read);
  // Far longer than one read of the list, so most of it is read after job 1.
  constexpr int kJobs = 2000;
  std::string list = "out/result.txt\r\nsrc.bin\r\nclosed/list.txt\r\n";
  for (int i = 0; i < kJobs; ++i) list += "src.bin\r\nout/j" + std::to_string(i) + "\r\n";
  WriteFileBytes(At(u"closed/list.txt"), list);
  fs::permissions(fs::path(At(u"closed/list.txt")), all);
  fs::permissions(fs::path(At(u"closed")), open_to_all);

  ASSERT_NO_FATAL_FAILURE(RunUnprivileged({u"closed/list.txt"}, At(u"out")));
  EXPECT_TRUE(ReadFileBytes(At(u"closed/list.txt")) == list) << "the list was changed";
  EXPECT_EQ(ReadFileBytes(At(u"out/result.txt")), "OK\r\n");
  int done = 0;
  for (int i = 0; i < kJobs; ++i) {
    const std::string number = std::to_string(i);
    done += Exists(At(u"out/j" + std::u16string(number.begin(), number.end())));
  }
  EXPECT_EQ(done, kJobs);
}

// Another user's file in a sticky shared folder, writable by all, is
// written in place in both modes (the rename over it is refused), and the
// single replace leaves no temporary behind.
TEST_F(EndToEnd, AnotherUsersFileInAStickyFolderIsWrittenInPlace) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs the superuser, to run the program as another user";
  if (UnprivilegedRunner().empty()) GTEST_SKIP() << "no setpriv to run as an ordinary user";
  const auto all = fs::perms::all;
  fs::permissions(fs::path(dir.Path()), all);
  fs::create_directory(fs::path(At(u"shared")));
  fs::permissions(fs::path(At(u"shared")), all | fs::perms::sticky_bit);
  WriteFileBytes(At(u"src.bin"), "new");
  const auto read_write = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
  for (const auto* name : {u"src.bin", u"shared/team.cfg", u"shared/job.cfg", u"list.txt"}) {
    if (std::u16string_view(name) == u"list.txt") {
      WriteFileBytes(At(name), "\r\nsrc.bin\r\nshared/job.cfg\r\n");
    } else if (std::u16string_view(name) != u"src.bin") {
      WriteFileBytes(At(name), "old");
    }
    fs::permissions(fs::path(At(name)), read_write);
  }
  for (const auto& args : {std::vector<std::u16string>{u"src.bin", u"shared/team.cfg"},
                           std::vector<std::u16string>{u"list.txt"}}) {
    ASSERT_NO_FATAL_FAILURE(RunUnprivileged(args, dir.Path()));
  }
  EXPECT_EQ(ReadFileBytes(At(u"shared/team.cfg")), "new");
  EXPECT_EQ(ReadFileBytes(At(u"shared/job.cfg")), "new");
  std::vector<std::u16string> left;
  for (const auto& entry : fs::directory_iterator(fs::path(At(u"shared")))) {
    left.push_back(entry.path().filename().u16string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::u16string>{u"job.cfg", u"team.cfg"}));
}

}  // namespace
}  // namespace fp
