// Tests of what the POSIX file system adds to the contract.

// What the POSIX file system adds to the contract: permission bits, links,
// FIFOs and devices, the kernel routes of the copy and their fallbacks, and
// the in-place copy where no file may be created beside the target.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "base/unicode.h"
#include "platform/file_system.h"
#include "platform/posix/copy_engine.h"
#include "tests/support/forked_child_posix.h"
#include "tests/support/progress_record.h"
#include "tests/support/temp_dir.h"

namespace fp {
namespace {

std::string Native(const std::u16string& name) { return Utf16ToUtf8(name); }

// The names in a folder, sorted: what a copy left behind.
std::vector<std::string> Entries(const std::u16string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Native(dir))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::u16string& name) {
  struct stat st = {};
  EXPECT_EQ(::lstat(Native(name).c_str(), &st), 0) << Native(name);
  return st.st_mode;
}

class PosixFileSystem : public ::testing::Test {
 protected:
  std::u16string At(std::u16string_view name) const { return dir / name; }
  FileSystem& fs = RealFileSystem();
  test::TempDir dir;
};

TEST_F(PosixFileSystem, ANewTargetCarriesThePermissionBitsButNeverSetIdOrSticky) {
  const mode_t cases[][2] = {
      {0751, 0751}, {04755, 0755}, {02755, 0755}, {01777, 0777}, {06711, 0711}};
  test::WriteFileBytes(At(u"tool"), "#!/bin/sh\n");
  for (const auto& [given, carried] : cases) {
    // New targets: an existing one keeps its own bits.
    ::unlink(Native(At(u"copy")).c_str());
    ::unlink(Native(At(u"batched")).c_str());
    ASSERT_EQ(::chmod(Native(At(u"tool")).c_str(), given), 0);
    ASSERT_TRUE(fs.CopyFile(At(u"tool"), At(u"copy")));
    EXPECT_EQ(ModeOf(At(u"copy")) & 07777, carried) << std::oct << given;
    // A batch carries the same bits.
    auto batch = fs.BeginCopy(nullptr);
    batch->Add(At(u"tool"), At(u"batched"));
    ASSERT_TRUE(batch->Finish());
    EXPECT_EQ(ModeOf(At(u"batched")) & 07777, carried) << std::oct << given;
  }
}

TEST_F(PosixFileSystem, ACopyCutShortByAFileSizeLimitLeavesTheOldTarget) {
  test::WriteFileBytes(At(u"big"), std::string(size_t{64} * 1024, 'n'));
  test::WriteFileBytes(At(u"target"), "old");
  // In a child, so the limit binds only the copy: writes past 4 KiB fail
  // with EFBIG instead of killing the process.
  const int code = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return RealFileSystem().CopyFile(At(u"big"), At(u"target")) ? 1 : 0;
  });
  EXPECT_EQ(code, 0) << "the cut-short copy was reported as success";
  EXPECT_EQ(test::ReadFileBytes(At(u"target")), "old");
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"big", "target"}))
      << "a partial copy was left behind";
}

TEST_F(PosixFileSystem, NamesThatAreNotUtf8ArePassedThroughByteForByte) {
  const std::u16string odd = At(Utf8ToUtf16("caf\xE9-\xFF.txt"));  // Latin-1 bytes
  test::WriteFileBytes(At(u"src"), "data");
  ASSERT_TRUE(fs.CopyFile(At(u"src"), odd));
  struct stat st;
  EXPECT_EQ(::stat((Native(dir.Path()) + "/caf\xE9-\xFF.txt").c_str(), &st), 0);
}

// Sources that are no regular files: the copy refuses them without opening
// them for long (a FIFO with no writer would otherwise block the open, a
// device would never end), and the existence test agrees.
TEST_F(PosixFileSystem, OnlyRegularFilesAreSources) {
  ASSERT_EQ(::mkfifo(Native(At(u"fifo")).c_str(), 0644), 0);
  const sockaddr_un address = [&] {
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    const std::string path = Native(At(u"socket"));
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    return a;
  }();
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::u16string sources[] = {At(u"fifo"), At(u"socket"), u"/dev/zero", u"/dev/null"};
  for (const auto& source : sources) {
    EXPECT_FALSE(fs.FileExists(source)) << Native(source);
    EXPECT_EQ(fs.KindOf(source), FileKind::kOther) << Native(source);
    const int code = InChild([&] {
      const CopyReport single = RealFileSystem().CopyFile(source, At(u"target"));
      CopyReport batched;
      auto batch =
          RealFileSystem().BeginCopy([&](size_t, const CopyReport& report) { batched = report; });
      batch->Add(source, At(u"target"));
      batch->Finish();
      const bool refused = single.outcome == CopyOutcome::kSourceUnusable &&
                           batched.outcome == CopyOutcome::kSourceUnusable;
      return refused && RealFileSystem().OpenRead(source) == nullptr ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << Native(source);
  }
  ::close(sock);
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"fifo", "socket"}));
}

TEST_F(PosixFileSystem, ATargetThatIsNoRegularFileIsNeverReplaced) {
  test::WriteFileBytes(At(u"src"), "data");
  ASSERT_EQ(::mkfifo(Native(At(u"fifo")).c_str(), 0644), 0);
  ASSERT_EQ(::symlink("fifo", Native(At(u"link-to-fifo")).c_str()), 0);
  for (const auto& target : {At(u"fifo"), At(u"link-to-fifo")}) {
    EXPECT_EQ(fs.CopyFile(At(u"src"), target).outcome, CopyOutcome::kTargetUnusable);
    auto batch = fs.BeginCopy(nullptr);
    batch->Add(At(u"src"), target);
    batch->Finish();
  }
  EXPECT_TRUE(S_ISFIFO(ModeOf(At(u"fifo"))));
  EXPECT_TRUE(S_ISLNK(ModeOf(At(u"link-to-fifo"))));
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"fifo", "link-to-fifo", "src"}));
}

// A link as target is written through, as the system's copy does: the file
// it finally names gets the content, the links stay links.
TEST_F(PosixFileSystem, ALinkAsTargetUpdatesTheFileItNames) {
  ASSERT_EQ(::mkdir(Native(At(u"conf")).c_str(), 0755), 0);
  test::WriteFileBytes(At(u"conf/app.ini"), "old");
  test::WriteFileBytes(At(u"src"), "new");
  ASSERT_EQ(::symlink("conf/app.ini", Native(At(u"relative")).c_str()), 0);
  ASSERT_EQ(::symlink(Native(At(u"relative")).c_str(), Native(At(u"chain")).c_str()), 0);
  for (const auto& link : {At(u"relative"), At(u"chain")}) {
    test::WriteFileBytes(At(u"conf/app.ini"), "old");
    ASSERT_TRUE(fs.CopyFile(At(u"src"), link));
    EXPECT_EQ(test::ReadFileBytes(At(u"conf/app.ini")), "new");
    test::WriteFileBytes(At(u"conf/app.ini"), "old");
    auto batch = fs.BeginCopy(nullptr);
    batch->Add(At(u"src"), link);
    ASSERT_TRUE(batch->Finish());
    EXPECT_EQ(test::ReadFileBytes(At(u"conf/app.ini")), "new");
    EXPECT_TRUE(S_ISLNK(ModeOf(link)));
  }
  // The temporary was made beside the file, not beside the link.
  EXPECT_EQ(Entries(At(u"conf")), std::vector<std::string>{"app.ini"});
}

TEST_F(PosixFileSystem, ALinkNamingNothingFailsWithNothingMade) {
  test::WriteFileBytes(At(u"src"), "new");
  ASSERT_EQ(::symlink("nowhere", Native(At(u"dangling")).c_str()), 0);
  const CopyReport report = fs.CopyFile(At(u"src"), At(u"dangling"));
  EXPECT_EQ(report.outcome, CopyOutcome::kTargetUnusable);
  EXPECT_EQ(report.error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"dangling", "src"}));
}

// Documented: a crash-safe copy makes a new file, so a target with other
// hard links is separated from them.
TEST_F(PosixFileSystem, ATargetWithHardLinksIsSeparatedFromThem) {
  test::WriteFileBytes(At(u"src"), "new");
  test::WriteFileBytes(At(u"target"), "old");
  ASSERT_EQ(::link(Native(At(u"target")).c_str(), Native(At(u"other-name")).c_str()), 0);
  ASSERT_TRUE(fs.CopyFile(At(u"src"), At(u"target")));
  EXPECT_EQ(test::ReadFileBytes(At(u"target")), "new");
  EXPECT_EQ(test::ReadFileBytes(At(u"other-name")), "old");
}

// Every route of the copy, each reached by switching off the kernel
// features above it, gives the same result and leaves nothing behind.
TEST_F(PosixFileSystem, EveryFallbackCopiesAndLeavesNothingBehind) {
  struct Case {
    const char* label;
    KernelFeatures features;
    size_t CopyRoutes::*route;
  };
  KernelFeatures no_tmpfile, no_range, no_sendfile, no_link;
  no_tmpfile.tmpfile = false;
  no_range.clone = no_range.copy_file_range = false;
  no_sendfile = no_range;
  no_sendfile.sendfile = false;
  no_link.link_tmpfile = false;
  const Case cases[] = {
      {"everything on", KernelFeatures{}, &CopyRoutes::unnamed_temporary},
      {"no O_TMPFILE", no_tmpfile, &CopyRoutes::named_temporary},
      {"no copy_file_range", no_range, &CopyRoutes::sendfile},
      {"no sendfile", no_sendfile, &CopyRoutes::read_write},
      {"no link of an unnamed temporary", no_link, &CopyRoutes::relinked},
  };
  const std::string content(300 * 1024 + 7, 'c');
  test::WriteFileBytes(At(u"src"), content);
  for (const auto& c : cases) {
    test::TempDir out;
    CopyRoutes routes;
    auto files = MakePosixFileSystem(c.features, &routes);
    test::WriteFileBytes(out / u"existing", "old");
    test::WriteFileBytes(out / u"batch-existing", "old");
    EXPECT_TRUE(files->CopyFile(At(u"src"), out / u"new")) << c.label;
    EXPECT_TRUE(files->CopyFile(At(u"src"), out / u"existing")) << c.label;
    auto batch = files->BeginCopy(nullptr);
    batch->Add(At(u"src"), out / u"batch-new");
    batch->Add(At(u"src"), out / u"batch-existing");
    EXPECT_TRUE(batch->Finish()) << c.label;
    for (const auto* name : {u"new", u"existing", u"batch-new", u"batch-existing"}) {
      EXPECT_EQ(test::ReadFileBytes(out / name), content) << c.label;
    }
    EXPECT_EQ(Entries(out.Path()),
              (std::vector<std::string>{"batch-existing", "batch-new", "existing", "new"}))
        << c.label;
    EXPECT_GT(routes.*c.route, 0u) << c.label;
    EXPECT_GT(routes.syncfs, 0u) << c.label;
  }
}

// Whichever route a copy's content takes, its progress is told a chunk at a
// time and adds up to the source's size, holes included; the second copy a
// route makes of a finished copy (an unnamed temporary that cannot be
// linked) is not told again.
TEST_F(PosixFileSystem, EveryRouteTellsItsProgressOnce) {
  struct Case {
    const char* label;
    KernelFeatures features;
    size_t CopyRoutes::*route;
    bool holes;
  };
  KernelFeatures no_clone, no_range, no_sendfile, no_link;
  no_clone.clone = false;
  no_range = no_clone;
  no_range.copy_file_range = false;
  no_sendfile = no_range;
  no_sendfile.sendfile = false;
  no_link = no_clone;
  no_link.link_tmpfile = false;
  const Case cases[] = {
      {"clone where the file system has it", KernelFeatures{}, &CopyRoutes::unnamed_temporary,
       false},
      {"copy_file_range", no_clone, &CopyRoutes::copy_file_range, false},
      {"sendfile", no_range, &CopyRoutes::sendfile, false},
      {"read and write", no_sendfile, &CopyRoutes::read_write, false},
      {"relinked", no_link, &CopyRoutes::relinked, false},
      {"holes, by copy_file_range", no_clone, &CopyRoutes::sparse, true},
      {"holes, read and written", no_sendfile, &CopyRoutes::sparse, true},
  };
  const uint64_t size = 2 * kCopyProgressChunk + 4099;
  test::WriteFileBytes(At(u"dense"), std::string(size, 'd'));
  // Data, a hole of more than a chunk, data, and a hole at the end.
  const int sparse = ::open(Native(At(u"sparse")).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(sparse, 0);
  ASSERT_EQ(::pwrite(sparse, "head", 4, 0), 4);
  ASSERT_EQ(::pwrite(sparse, "tail", 4, static_cast<off_t>(kCopyProgressChunk + 8192)), 4);
  ASSERT_EQ(::ftruncate(sparse, static_cast<off_t>(size)), 0);
  ASSERT_EQ(::close(sparse), 0);
  for (const auto& c : cases) {
    test::TempDir out;
    CopyRoutes routes;
    auto files = MakePosixFileSystem(c.features, &routes);
    const test::ProgressRecord record(*files);
    const std::u16string source = At(c.holes ? u"sparse" : u"dense");
    EXPECT_TRUE(files->CopyFile(source, out / u"copy")) << c.label;
    EXPECT_EQ(test::ReadFileBytes(out / u"copy"), test::ReadFileBytes(source)) << c.label;
    EXPECT_GT(routes.*c.route, 0u) << c.label;
    EXPECT_TRUE(record.ToldInChunks(size)) << c.label;
  }
}

// A user who may write the target but not create files in its folder still
// gets the copy, written in place; a new target there is refused. Run as an
// ordinary user: root may create files anywhere.
TEST_F(PosixFileSystem, ATargetInAFolderClosedToNewFilesIsWrittenInPlace) {
  ASSERT_EQ(::chmod(Native(dir.Path()).c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Native(At(u"closed")).c_str(), 0755), 0);
  test::WriteFileBytes(At(u"src"), "new content");
  test::WriteFileBytes(At(u"closed/target"), "old");
  ASSERT_EQ(::chmod(Native(At(u"src")).c_str(), 0644), 0);
  ASSERT_EQ(::chmod(Native(At(u"closed/target")).c_str(), 0666), 0);
  const bool root = ::geteuid() == 0;
  if (!root) {
    ASSERT_EQ(::chmod(Native(At(u"closed")).c_str(), 0555), 0);
  }
  const int code = InChild([&] {
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
    const CopyReport single = RealFileSystem().CopyFile(At(u"src"), At(u"closed/target"));
    if (single.outcome != CopyOutcome::kCopiedInPlace) return 1;
    CopyReport fresh, batched;
    auto batch = RealFileSystem().BeginCopy(
        [&](size_t job, const CopyReport& report) { (job == 0 ? batched : fresh) = report; });
    batch->Add(At(u"src"), At(u"closed/target"));
    batch->Add(At(u"src"), At(u"closed/new"));
    batch->Finish();
    if (batched.outcome != CopyOutcome::kCopiedInPlace) return 2;
    return fresh.error == std::errc::permission_denied ? 0 : 3;
  });
  ::chmod(Native(At(u"closed")).c_str(), 0755);
  ASSERT_NE(code, 10) << "could not become an ordinary user";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::ReadFileBytes(At(u"closed/target")), "new content");
  EXPECT_EQ(Entries(At(u"closed")), std::vector<std::string>{"target"});
}

// What another user may plant in a folder shared with them (a sticky,
// world-writable folder such as /tmp) must not steer a copy: a link there is
// followed only where the kernel's link protection would follow it (owned by
// this user or by the folder's owner), and a copy to a new name never
// follows or replaces what holds that name. Set up as the superuser, who
// may give a link away.
TEST_F(PosixFileSystem, LinksInASharedFolderAreFollowedOnlyWhereTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to make links owned by another user";
  struct Case {
    const char* label;
    mode_t folder_mode;
    uid_t folder_owner, link_owner;
    bool followed;
  };
  const Case cases[] = {
      {"another user's link, sticky shared folder", 01777, 0, 65534, false},
      {"own link, sticky shared folder", 01777, 65534, 0, true},
      {"the folder owner's link", 01777, 65534, 65534, true},
      {"another user's link, folder not sticky", 0777, 0, 65534, true},
  };
  test::WriteFileBytes(At(u"src"), "new");
  for (const auto& c : cases) {
    ::unlink(Native(At(u"shared/victim")).c_str());
    ::rmdir(Native(At(u"shared")).c_str());
    ASSERT_EQ(::mkdir(Native(At(u"shared")).c_str(), 0755), 0);
    ASSERT_EQ(::chown(Native(At(u"shared")).c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(Native(At(u"shared")).c_str(), c.folder_mode), 0);
    test::WriteFileBytes(At(u"secret"), "secret");
    ASSERT_EQ(::symlink(Native(At(u"secret")).c_str(), Native(At(u"shared/victim")).c_str()), 0);
    ASSERT_EQ(::lchown(Native(At(u"shared/victim")).c_str(), c.link_owner, c.link_owner), 0);
    const CopyReport single = fs.CopyFile(At(u"src"), At(u"shared/victim"));
    const std::string single_result = test::ReadFileBytes(At(u"secret"));
    test::WriteFileBytes(At(u"secret"), "secret");
    CopyReport batched;
    auto batch = fs.BeginCopy([&](size_t, const CopyReport& report) { batched = report; });
    batch->Add(At(u"src"), At(u"shared/victim"));
    batch->Finish();
    std::u16string resolved;
    const FileResult found = fs.ResolveTarget(At(u"shared/victim"), &resolved);
    EXPECT_EQ(found.ok(), c.followed) << c.label;
    if (!c.followed) {
      EXPECT_EQ(found.error(), std::errc::permission_denied) << c.label;
    }
    for (const CopyReport& report : {single, batched}) {
      EXPECT_EQ(report.ok(), c.followed) << c.label;
      if (!c.followed) {
        EXPECT_EQ(report.error, std::errc::permission_denied) << c.label;
      }
    }
    EXPECT_EQ(single_result, c.followed ? "new" : "secret") << c.label;
    EXPECT_EQ(test::ReadFileBytes(At(u"secret")), c.followed ? "new" : "secret") << c.label;
    EXPECT_TRUE(S_ISLNK(ModeOf(At(u"shared/victim")))) << c.label;
    EXPECT_EQ(Entries(At(u"shared")), std::vector<std::string>{"victim"}) << c.label;

    // Folders made for a target go through such a link by the same rule.
    std::filesystem::remove_all(Native(At(u"elsewhere")));
    ASSERT_EQ(::mkdir(Native(At(u"elsewhere")).c_str(), 0755), 0);
    ASSERT_EQ(::symlink(Native(At(u"elsewhere")).c_str(), Native(At(u"shared/folder")).c_str()), 0);
    ASSERT_EQ(::lchown(Native(At(u"shared/folder")).c_str(), c.link_owner, c.link_owner), 0);
    const FileResult made = fs.CreateFolders(At(u"shared/folder/new/deeper"), {});
    EXPECT_EQ(made.ok(), c.followed) << c.label;
    if (!c.followed) {
      EXPECT_EQ(made.error(), std::errc::permission_denied) << c.label;
    }
    EXPECT_EQ(std::filesystem::exists(Native(At(u"elsewhere/new/deeper"))), c.followed) << c.label;
    ::unlink(Native(At(u"shared/folder")).c_str());
  }
}

// An identical target left alone is brought in line with what a copy would
// leave: the source's modification time, its own bits without set-ID.
TEST_F(PosixFileSystem, SettlingAnUnchangedTargetGivesItWhatACopyWould) {
  test::WriteFileBytes(At(u"src"), "same");
  test::WriteFileBytes(At(u"dst"), "same");
  ASSERT_EQ(::chmod(Native(At(u"dst")).c_str(), 04750), 0);
  const struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Native(At(u"src")).c_str(), old_times, 0), 0);
  struct stat before = {};
  ASSERT_EQ(::stat(Native(At(u"dst")).c_str(), &before), 0);
  ASSERT_TRUE(fs.SettleUnchanged(At(u"src"), At(u"dst")));
  struct stat after = {};
  ASSERT_EQ(::stat(Native(At(u"dst")).c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000);
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Through a link, the file it names is settled; the link stays.
  ASSERT_EQ(::symlink(Native(At(u"dst")).c_str(), Native(At(u"link")).c_str()), 0);
  ASSERT_EQ(::chmod(Native(At(u"dst")).c_str(), 02750), 0);
  ASSERT_TRUE(fs.SettleUnchanged(At(u"src"), At(u"link")));
  EXPECT_EQ(ModeOf(At(u"dst")) & 07777, 0750u);
  EXPECT_TRUE(S_ISLNK(ModeOf(At(u"link"))));
}

// The batch keeping identical targets compares inside the copy, with the
// source it copies from: files larger than a comparison's chunk are told
// apart by their last byte, a target that differs is still copied whole
// from the source's start, and one that is kept is brought in line with
// what a copy would leave, through a link too, keeping its inode.
TEST_F(PosixFileSystem, ABatchKeepingIdenticalTargetsSettlesWhatItKeeps) {
  const std::string big(size_t{600} * 1024, 'b');
  std::string big_last_differs = big;
  big_last_differs.back() = 'c';
  test::WriteFileBytes(At(u"big"), big);
  test::WriteFileBytes(At(u"big same"), big);
  test::WriteFileBytes(At(u"big differs"), big_last_differs);
  test::WriteFileBytes(At(u"src"), "same");
  test::WriteFileBytes(At(u"dst"), "same");
  test::WriteFileBytes(At(u"empty"), "");
  test::WriteFileBytes(At(u"empty dst"), "");
  ASSERT_EQ(::chmod(Native(At(u"dst")).c_str(), 04750), 0);
  ASSERT_EQ(::symlink(Native(At(u"dst")).c_str(), Native(At(u"link")).c_str()), 0);
  const struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Native(At(u"src")).c_str(), old_times, 0), 0);
  struct stat before = {};
  ASSERT_EQ(::stat(Native(At(u"dst")).c_str(), &before), 0);
  struct stat big_before = {};
  ASSERT_EQ(::stat(Native(At(u"big same")).c_str(), &big_before), 0);
  struct Job {
    const char16_t* source;
    const char16_t* target;
    CopyOutcome outcome;
  };
  const Job jobs[] = {
      {u"big", u"big same", CopyOutcome::kUnchanged},
      {u"big", u"big differs", CopyOutcome::kCopied},
      {u"src", u"link", CopyOutcome::kUnchanged},
      {u"empty", u"empty dst", CopyOutcome::kUnchanged},
      {u"empty", u"big", CopyOutcome::kCopied},
  };
  std::vector<CopyOutcome> outcomes;
  {
    auto batch = fs.BeginCopyKeepingIdentical(
        [&](size_t, const CopyReport& report) { outcomes.push_back(report.outcome); });
    for (const Job& job : jobs) batch->Add(At(job.source), At(job.target));
    EXPECT_TRUE(batch->Finish());
  }
  ASSERT_EQ(outcomes.size(), std::size(jobs));
  for (size_t i = 0; i < outcomes.size(); ++i) EXPECT_EQ(outcomes[i], jobs[i].outcome) << i;
  struct stat big_after = {};
  ASSERT_EQ(::stat(Native(At(u"big same")).c_str(), &big_after), 0);
  EXPECT_EQ(big_after.st_ino, big_before.st_ino);
  EXPECT_EQ(test::ReadFileBytes(At(u"big differs")), big);
  EXPECT_EQ(test::ReadFileBytes(At(u"big")), "");
  struct stat kept = {};
  ASSERT_EQ(::stat(Native(At(u"dst")).c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mtim.tv_sec, 1000);
  EXPECT_EQ(kept.st_mode & 07777, 0750u);
  EXPECT_EQ(kept.st_ino, before.st_ino);
  EXPECT_TRUE(S_ISLNK(ModeOf(At(u"link"))));
}

// The copy to a new name takes the name only while it is free, on every
// route the copy may take; a file, a link (to a file or to nothing) or a
// FIFO holding the name is left as it is.
TEST_F(PosixFileSystem, ACopyToANewNameNeverFollowsOrReplacesWhatHoldsIt) {
  test::WriteFileBytes(At(u"src"), "new");
  test::WriteFileBytes(At(u"secret"), "secret");
  test::WriteFileBytes(At(u"file"), "old");
  ASSERT_EQ(::symlink("secret", Native(At(u"link")).c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", Native(At(u"dangling")).c_str()), 0);
  ASSERT_EQ(::mkfifo(Native(At(u"fifo")).c_str(), 0644), 0);
  struct Route {
    const char* label;
    KernelFeatures features;
  };
  const Route routes[] = {
      {"unnamed temporary", {}},
      {"named temporary", {.tmpfile = false}},
      {"unnamed temporary that cannot be linked", {.link_tmpfile = false}},
  };
  for (const auto& route : routes) {
    auto files = MakePosixFileSystem(route.features, nullptr);
    for (const auto& taken : {u"file", u"link", u"dangling", u"fifo"}) {
      const CopyReport report = files->CopyToNewFile(At(u"src"), At(taken));
      EXPECT_EQ(report.error, std::errc::file_exists) << route.label << " " << Native(taken);
    }
    ASSERT_TRUE(files->CopyToNewFile(At(u"src"), At(u"fresh"))) << route.label;
    EXPECT_EQ(test::ReadFileBytes(At(u"fresh")), "new") << route.label;
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"dangling", "fifo", "file", "fresh",
                                                             "link", "secret", "src"}))
        << route.label;
    ::unlink(Native(At(u"fresh")).c_str());
  }
  EXPECT_EQ(test::ReadFileBytes(At(u"secret")), "secret");
  EXPECT_EQ(test::ReadFileBytes(At(u"file")), "old");
  EXPECT_TRUE(S_ISFIFO(ModeOf(At(u"fifo"))));
}

// Another user's file in a sticky shared folder may be written but not
// renamed over: the copy is written in place and no temporary is left. A
// file there with another name as well is not written: the write would reach
// that other name's file too, which a planted hard link could choose.
TEST_F(PosixFileSystem, AnotherUsersFileInAStickyFolderIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to act as two users";
  ASSERT_EQ(::chmod(Native(dir.Path()).c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Native(At(u"shared")).c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Native(At(u"shared")).c_str(), 01777), 0);
  test::WriteFileBytes(At(u"src"), "new content");
  ASSERT_EQ(::chmod(Native(At(u"src")).c_str(), 0644), 0);
  for (const auto* name : {u"shared/single", u"shared/batched", u"shared/linked"}) {
    test::WriteFileBytes(At(name), "old");
    ASSERT_EQ(::chmod(Native(At(name)).c_str(), 0666), 0);
  }
  ASSERT_EQ(::link(Native(At(u"shared/linked")).c_str(), Native(At(u"other-name")).c_str()), 0);
  const int code = InChild([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    const CopyReport single = RealFileSystem().CopyFile(At(u"src"), At(u"shared/single"));
    if (single.outcome != CopyOutcome::kCopiedInPlace) return 1;
    CopyReport batched, linked;
    auto batch = RealFileSystem().BeginCopy(
        [&](size_t job, const CopyReport& report) { (job == 0 ? batched : linked) = report; });
    batch->Add(At(u"src"), At(u"shared/batched"));
    batch->Add(At(u"src"), At(u"shared/linked"));
    batch->Finish();
    if (batched.outcome != CopyOutcome::kCopiedInPlace) return 2;
    return linked.error == std::errc::too_many_links ? 0 : 3;
  });
  ASSERT_NE(code, 10) << "could not become an ordinary user";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::ReadFileBytes(At(u"shared/single")), "new content");
  EXPECT_EQ(test::ReadFileBytes(At(u"shared/batched")), "new content");
  EXPECT_EQ(test::ReadFileBytes(At(u"shared/linked")), "old");
  EXPECT_EQ(Entries(At(u"shared")), (std::vector<std::string>{"batched", "linked", "single"}));
}

// A file that is a mount point (a bind mount, as containers make of
// /etc/hosts) cannot be renamed over: it is written in place.
TEST_F(PosixFileSystem, ABindMountedTargetIsWrittenInPlace) {
  test::WriteFileBytes(At(u"src"), "new content");
  test::WriteFileBytes(At(u"host-file"), "old");
  test::WriteFileBytes(At(u"hosts"), "");
  if (::mount(Native(At(u"host-file")).c_str(), Native(At(u"hosts")).c_str(), nullptr, MS_BIND,
              nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here (needs the superuser): " << std::strerror(errno);
  }
  const CopyReport single = fs.CopyFile(At(u"src"), At(u"hosts"));
  const std::string after_single = test::ReadFileBytes(At(u"host-file"));
  test::WriteFileBytes(At(u"src"), "newer");
  CopyReport batched;
  auto batch = fs.BeginCopy([&](size_t, const CopyReport& report) { batched = report; });
  batch->Add(At(u"src"), At(u"hosts"));
  batch->Finish();
  const std::vector<std::string> entries = Entries(dir.Path());
  ::umount2(Native(At(u"hosts")).c_str(), MNT_DETACH);
  EXPECT_EQ(single.outcome, CopyOutcome::kCopiedInPlace);
  EXPECT_EQ(after_single, "new content");
  EXPECT_EQ(batched.outcome, CopyOutcome::kCopiedInPlace);
  EXPECT_EQ(test::ReadFileBytes(At(u"host-file")), "newer");
  EXPECT_EQ(entries, (std::vector<std::string>{"host-file", "hosts", "src"}));
}

// A FIFO put in a target's place after the job was checked is never
// replaced: the kind is looked at again at the moment of the rename, for a
// batch's existing and new targets and for ReplaceFile.
TEST_F(PosixFileSystem, AFifoSwappedInBeforeTheCommitIsNeverReplaced) {
  test::WriteFileBytes(At(u"src"), "new");
  test::WriteFileBytes(At(u"existing"), "old");
  std::vector<CopyReport> reports(2);
  auto batch = fs.BeginCopy([&](size_t job, const CopyReport& report) { reports[job] = report; });
  batch->Add(At(u"src"), At(u"existing"));
  batch->Add(At(u"src"), At(u"new"));
  ASSERT_EQ(::unlink(Native(At(u"existing")).c_str()), 0);
  for (const auto* name : {u"existing", u"new"}) {
    ASSERT_EQ(::mkfifo(Native(At(name)).c_str(), 0644), 0);
  }
  batch->Finish();
  for (const auto& report : reports) EXPECT_FALSE(report);
  test::WriteFileBytes(At(u"ready"), "new");
  EXPECT_EQ(fs.ReplaceFile(At(u"ready"), At(u"existing")).error(), std::errc::invalid_argument);
  EXPECT_TRUE(S_ISFIFO(ModeOf(At(u"existing"))));
  EXPECT_TRUE(S_ISFIFO(ModeOf(At(u"new"))));
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"existing", "new", "ready", "src"}));
}

// ReplaceFile is on disk when it returns even where the folder may not be
// read (mode 0333): its file system is synced instead. Run as an ordinary
// user, whom such a folder really keeps out.
TEST_F(PosixFileSystem, AReplaceInAnUnreadableFolderSyncsItsFileSystem) {
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(Native(dir.Path()).c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Native(At(u"closed")).c_str(), 0755), 0);
  test::WriteFileBytes(At(u"closed/new"), "new");
  test::WriteFileBytes(At(u"closed/target"), "old");
  if (root) {
    for (const auto* name : {u"closed", u"closed/new", u"closed/target"}) {
      ASSERT_EQ(::chown(Native(At(name)).c_str(), 65534, 65534), 0);
    }
  }
  ASSERT_EQ(::chmod(Native(At(u"closed")).c_str(), 0333), 0);
  const int code = InChild([&] {
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
    CopyRoutes routes;
    auto files = MakePosixFileSystem(KernelFeatures{}, &routes);
    if (!files->ReplaceFile(At(u"closed/new"), At(u"closed/target"))) return 1;
    return routes.syncfs == 1 ? 0 : 2;
  });
  ::chmod(Native(At(u"closed")).c_str(), 0755);
  ASSERT_NE(code, 10) << "could not become an ordinary user";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::ReadFileBytes(At(u"closed/target")), "new");
  EXPECT_EQ(Entries(At(u"closed")), std::vector<std::string>{"target"});
}

// Staged copies and renames in many folders are put on disk by one sync of
// their file system, not one per copy or folder; a change made after a
// sync makes the next SyncNames sync again.
TEST_F(PosixFileSystem, SyncNamesSyncsEachFileSystemOnceForManyFolders) {
  CopyRoutes routes;
  auto files = MakePosixFileSystem(KernelFeatures{}, &routes);
  test::WriteFileBytes(At(u"src"), "new");
  for (const auto* folder : {u"one", u"two"}) {
    ASSERT_EQ(::mkdir(Native(At(folder)).c_str(), 0755), 0);
  }
  ASSERT_TRUE(files->StageCopy(At(u"src"), At(u"one/stage"), u""));
  ASSERT_TRUE(files->StageCopy(At(u"src"), At(u"two/stage"), u""));
  EXPECT_EQ(routes.syncfs, 0u);  // nothing synced per copy
  EXPECT_TRUE(files->SyncNames(At(u"one/stage")));
  EXPECT_TRUE(files->SyncNames(At(u"two/stage")));
  EXPECT_EQ(routes.syncfs, 1u);
  ASSERT_TRUE(files->RenameFile(At(u"two/stage"), At(u"two/target")));
  EXPECT_TRUE(files->SyncNames(At(u"two/target")));
  EXPECT_TRUE(files->SyncNames(At(u"one/stage")));
  EXPECT_EQ(routes.syncfs, 2u);
  ASSERT_TRUE(files->DeleteFile(At(u"one/stage")));
  EXPECT_TRUE(files->SyncNames(At(u"one/stage")));
  EXPECT_EQ(routes.syncfs, 3u);
  EXPECT_EQ(test::ReadFileBytes(At(u"two/target")), "new");
}

// A file made and written since the last sync keeps the next SyncNames
// from being skipped, so that one sync puts what was written on disk
// (SyncNamesCoversWrites): the report's last status and job lines rely on
// it.
TEST_F(PosixFileSystem, AFileWrittenSinceTheLastSyncIsCoveredByTheNext) {
  CopyRoutes routes;
  auto files = MakePosixFileSystem(KernelFeatures{}, &routes);
  EXPECT_TRUE(files->SyncNamesCoversWrites());
  EXPECT_TRUE(files->SyncNames(At(u"lines")));
  EXPECT_TRUE(files->SyncNames(At(u"lines")));
  EXPECT_EQ(routes.syncfs, 1u);
  std::error_code error;
  auto file = files->CreateWrite(At(u"lines"), error);
  ASSERT_TRUE(file) << error.message();
  ASSERT_TRUE(file->Write("line\n"));
  ASSERT_TRUE(file->Close());
  EXPECT_TRUE(files->SyncNames(At(u"lines")));
  EXPECT_EQ(routes.syncfs, 2u);
}

// Copies staged one after another into one folder share its opening; a
// folder renamed since and another made under its name (or a link put
// there) gets the next copy, as the name leads there now.
TEST_F(PosixFileSystem, AStagedCopyGoesWhereItsFolderNameLeadsNow) {
  test::WriteFileBytes(At(u"src"), "new");
  ASSERT_EQ(::mkdir(Native(At(u"d")).c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Native(At(u"elsewhere")).c_str(), 0755), 0);
  ASSERT_TRUE(fs.StageCopy(At(u"src"), At(u"d/1"), u""));
  ASSERT_TRUE(fs.StageCopy(At(u"src"), At(u"d/2"), u""));
  ASSERT_EQ(::rename(Native(At(u"d")).c_str(), Native(At(u"moved")).c_str()), 0);
  ASSERT_EQ(::mkdir(Native(At(u"d")).c_str(), 0755), 0);
  ASSERT_TRUE(fs.StageCopy(At(u"src"), At(u"d/3"), u""));
  ASSERT_EQ(::rename(Native(At(u"d")).c_str(), Native(At(u"made")).c_str()), 0);
  ASSERT_EQ(::symlink(Native(At(u"elsewhere")).c_str(), Native(At(u"d")).c_str()), 0);
  ASSERT_TRUE(fs.StageCopy(At(u"src"), At(u"d/4"), u""));
  EXPECT_EQ(Entries(At(u"moved")), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Entries(At(u"made")), (std::vector<std::string>{"3"}));
  EXPECT_EQ(Entries(At(u"elsewhere")), (std::vector<std::string>{"4"}));
  EXPECT_EQ(test::ReadFileBytes(At(u"elsewhere/4")), "new");
}

// A staged copy is to replace like later: it takes like's permission bits
// (never set-ID or sticky), and its owner and group where this process may
// give them; without like, the source's bits as for any new target.
TEST_F(PosixFileSystem, AStagedCopyTakesTheBitsOfTheFileItIsToReplace) {
  test::WriteFileBytes(At(u"src"), "new");
  ASSERT_EQ(::chmod(Native(At(u"src")).c_str(), 0751), 0);
  test::WriteFileBytes(At(u"target"), "old");
  const mode_t cases[][2] = {{0640, 0640}, {04755, 0755}, {0600, 0600}};
  for (const auto& [given, carried] : cases) {
    ::unlink(Native(At(u"stage")).c_str());
    ASSERT_EQ(::chmod(Native(At(u"target")).c_str(), given), 0);
    ASSERT_TRUE(fs.StageCopy(At(u"src"), At(u"stage"), At(u"target")));
    EXPECT_EQ(ModeOf(At(u"stage")) & 07777, carried) << std::oct << given;
  }
  ASSERT_TRUE(fs.StageCopy(At(u"src"), At(u"fresh"), u""));
  EXPECT_EQ(ModeOf(At(u"fresh")) & 07777, 0751u);
  ASSERT_EQ(::mkfifo(Native(At(u"fifo")).c_str(), 0640), 0);
  ASSERT_TRUE(fs.StageCopy(At(u"src"), At(u"beside-fifo"), At(u"fifo")));  // no file to take from
  EXPECT_EQ(ModeOf(At(u"beside-fifo")) & 07777, 0751u);

  if (::geteuid() != 0) GTEST_SKIP() << "the owner part needs the superuser, to give files away";
  ASSERT_EQ(::chown(Native(At(u"target")).c_str(), 65534, 65534), 0);
  ::unlink(Native(At(u"stage")).c_str());
  ASSERT_TRUE(fs.StageCopy(At(u"src"), At(u"stage"), At(u"target")));
  struct stat st = {};
  ASSERT_EQ(::stat(Native(At(u"stage")).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

// The lock is the kernel's, so it holds between processes and goes with
// the process that held it, however that ended.
// A complete copy a power loss (or a kill) left under its temporary name
// is removed by the next run that writes into its folder; nothing else is:
// not a name of another form, a link or a folder of that name, another
// user's file, nor a temporary a running copy still holds.
TEST_F(PosixFileSystem, ALaterCopyIntoTheFolderRemovesTheTemporariesOfKilledRuns) {
  ASSERT_TRUE(fs.ForceDirectories(At(u"d")));
  const auto in = [this](std::u16string_view leaf) { return At(u"d/" + std::u16string(leaf)); };
  struct Case {
    const char16_t* leaf;
    bool removed;
  };
  const Case files[] = {
      {u".fileplacer-1f2e-a3b4c", true},  // a killed run's
      {u".fileplacer-7fffffff-ffffffffffff1", true},
      {u".fileplacer-1f2e-a3b4c.txt", false},
      {u".fileplacer--a3b4c", false},
      {u".fileplacer-1f2e-", false},
      {u".fileplacer-1F2E-A3B4C", false},
      {u".fileplacer-123456789-1", false},
      {u"fileplacer-1f2e-a3b4c", false},
      {u".fileplacer-2-3", false},  // held by a copy under way
      {u".fileplacer-4-5", false},  // another user's (where this run may make one)
  };
  for (const Case& c : files) test::WriteFileBytes(in(c.leaf), "complete copy");
  const int held = ::open(Native(in(u".fileplacer-2-3")).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const bool other_user =
      ::geteuid() == 0 && ::chown(Native(in(u".fileplacer-4-5")).c_str(), 65534, 65534) == 0;
  ASSERT_EQ(::symlink(Native(At(u"victim")).c_str(), Native(in(u".fileplacer-6-7")).c_str()), 0);
  ASSERT_EQ(::mkdir(Native(in(u".fileplacer-8-9")).c_str(), 0700), 0);
  test::WriteFileBytes(At(u"victim"), "not ours");
  // A folder no copy writes into keeps its leftover.
  test::WriteFileBytes(At(u".fileplacer-a-b"), "complete copy");
  test::WriteFileBytes(At(u"src"), "new");

  // A file system of its own: a run looks through each folder once, and an
  // earlier test's folder may have had this one's inode.
  const auto files_of_a_run = MakePosixFileSystem(KernelFeatures(), nullptr);
  EXPECT_TRUE(files_of_a_run->CopyFile(At(u"src"), in(u"target")));

  for (const Case& c : files) {
    if (!other_user && std::u16string_view(c.leaf) == u".fileplacer-4-5") continue;
    EXPECT_EQ(!test::Exists(in(c.leaf)), c.removed) << Native(c.leaf);
  }
  struct stat st;
  EXPECT_EQ(::lstat(Native(in(u".fileplacer-6-7")).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(ModeOf(in(u".fileplacer-8-9"))));
  EXPECT_EQ(test::ReadFileBytes(At(u"victim")), "not ours");
  EXPECT_TRUE(test::Exists(At(u".fileplacer-a-b")));
  EXPECT_EQ(test::ReadFileBytes(in(u"target")), "new");
  ::close(held);
}

TEST_F(PosixFileSystem, ALockKeepsOutOtherProcessesUntilItsHolderEnds) {
  const std::u16string lock = At(u"run.lock");
  std::error_code error;
  {
    auto held = fs.TryLock(lock, error);
    ASSERT_NE(held, nullptr) << error.message();
    const int code = InChild([&] {
      std::error_code refused;
      if (RealFileSystem().TryLock(lock, refused) != nullptr) return 1;
      return refused == std::errc::resource_unavailable_try_again ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << "1: taken twice, 2: refused for another reason";
  }
  // A holder killed while it holds the lock.
  const int killed = InChild([&] {
    std::error_code taken;
    auto held = RealFileSystem().TryLock(lock, taken);
    if (held == nullptr) return 1;
    ::raise(SIGKILL);
    return 2;
  });
  EXPECT_EQ(killed, 128 + SIGKILL);
  EXPECT_NE(fs.TryLock(lock, error), nullptr) << error.message();
}

// A link at the lock's name, planted by someone who may write the folder,
// must not make the lock create or hold a file of its choosing.
TEST_F(PosixFileSystem, ALockIsNeverTakenThroughALink) {
  test::WriteFileBytes(At(u"file"), "file");
  for (const char16_t* to : {u"file", u"nothing"}) {
    ::unlink(Native(At(u"run.lock")).c_str());
    ASSERT_EQ(::symlink(Native(At(to)).c_str(), Native(At(u"run.lock")).c_str()), 0);
    std::error_code error;
    EXPECT_EQ(fs.TryLock(At(u"run.lock"), error), nullptr) << Native(to);
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels) << Native(to);
  }
  EXPECT_EQ(test::ReadFileBytes(At(u"file")), "file");
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"file", "run.lock"}));
}

// A folder for files a later run trusts (a journal, a lock) must be this
// user's alone: neither it nor a folder or link on the way to it may be
// changed by another user.
TEST_F(PosixFileSystem, AFolderIsPrivateOnlyWhereNoOtherUserCanChangeIt) {
  const bool root = ::geteuid() == 0;
  constexpr uid_t kOther = 65534;
  const gid_t own_group = ::getegid();
  struct Case {
    const char* label;
    mode_t outer_mode;  // "outer", in the test's folder
    mode_t inner_mode;  // "outer/inner", the folder checked
    uid_t inner_owner;  // 0: this user
    gid_t inner_group;  // 0: this user's group
    bool link;          // checked through a link in outer to inner...
    uid_t link_owner;   // ...owned by this user (0) or another
    bool is_private;
  };
  const Case cases[] = {
      {"own folders", 0755, 0755, 0, 0, false, 0, true},
      {"closed to all others", 0700, 0700, 0, 0, false, 0, true},
      {"written by this user's own group", 0775, 0775, 0, 0, false, 0, true},
      {"written by another group", 0755, 0775, 0, kOther, false, 0, false},
      {"written by everyone", 0755, 0777, 0, 0, false, 0, false},
      {"sticky and written by everyone", 0755, 01777, 0, 0, false, 0, false},
      {"on the way, sticky and written by everyone", 01777, 0755, 0, 0, false, 0, true},
      {"on the way, written by everyone", 0777, 0755, 0, 0, false, 0, false},
      {"another user's", 0755, 0755, kOther, 0, false, 0, false},
      {"through an own link", 0755, 0755, 0, 0, true, 0, true},
      {"through a link of another user in a sticky folder", 01777, 0755, 0, 0, true, kOther, false},
  };
  for (const Case& c : cases) {
    if (!root && (c.inner_owner != 0 || c.inner_group != 0 || c.link_owner != 0)) continue;
    std::filesystem::remove_all(Native(At(u"outer")));
    ASSERT_EQ(::mkdir(Native(At(u"outer")).c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Native(At(u"outer/inner")).c_str(), 0700), 0);
    if (c.inner_owner != 0 || c.inner_group != 0) {
      ASSERT_EQ(
          ::chown(Native(At(u"outer/inner")).c_str(), c.inner_owner ? c.inner_owner : ::geteuid(),
                  c.inner_group ? c.inner_group : own_group),
          0);
    }
    std::u16string checked = At(u"outer/inner");
    if (c.link) {
      ASSERT_EQ(::symlink("inner", Native(At(u"outer/link")).c_str()), 0);
      if (c.link_owner != 0) {
        ASSERT_EQ(::lchown(Native(At(u"outer/link")).c_str(), c.link_owner, c.link_owner), 0);
      }
      checked = At(u"outer/link/");
    }
    ASSERT_EQ(::chmod(Native(At(u"outer/inner")).c_str(), c.inner_mode), 0);
    ASSERT_EQ(::chmod(Native(At(u"outer")).c_str(), c.outer_mode), 0);
    const FileResult result = fs.CheckPrivateFolder(checked);
    EXPECT_EQ(result.ok(), c.is_private) << c.label;
    if (!c.is_private) {
      EXPECT_EQ(result.error(), std::errc::permission_denied) << c.label;
    }
  }
  EXPECT_EQ(fs.CheckPrivateFolder(At(u"missing")).error(), std::errc::no_such_file_or_directory);
  if (!root) GTEST_SKIP() << "the cases with another user's files need the superuser";
}

// The swap exchanges what the names hold, links included, never following
// them.
TEST_F(PosixFileSystem, ExchangeFilesSwapsALinkWithAFile) {
  test::WriteFileBytes(At(u"file"), "file");
  test::WriteFileBytes(At(u"named"), "named");
  ASSERT_EQ(::symlink(Native(At(u"named")).c_str(), Native(At(u"link")).c_str()), 0);
  const FileResult swapped = fs.ExchangeFiles(At(u"file"), At(u"link"));
  if (swapped.error() == std::errc::function_not_supported) {
    GTEST_SKIP() << "this file system cannot swap two names";
  }
  ASSERT_TRUE(swapped) << swapped.error().message();
  EXPECT_TRUE(S_ISLNK(ModeOf(At(u"file"))));
  EXPECT_EQ(test::ReadFileBytes(At(u"link")), "file");
  EXPECT_EQ(test::ReadFileBytes(At(u"named")), "named");
}

}  // namespace
}  // namespace fp
