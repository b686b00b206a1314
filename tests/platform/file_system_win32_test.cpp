// Tests of what the Win32 file system adds to the contract.

// What the Win32 file system adds to the contract: devices are never files,
// names of any length work, and a copy onto an existing target keeps what
// CopyFileW would have kept of it.
#include <gtest/gtest.h>

#include "platform/win32/prelude.h"
// The security headers build on windows.h.
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/path_split.h"
#include "base/unicode.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "tests/support/progress_record.h"
#include "tests/support/temp_dir.h"

namespace fp {

using win32::FromW;
using win32::UniqueHandle;
using win32::W;

namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

class Win32FileSystem : public ::testing::Test {
 protected:
  std::u16string At(std::u16string_view name) const { return dir / name; }

  // The names in the test's folder, sorted: what a copy left behind.
  std::vector<std::u16string> Names() const { return dir.Names(); }

  static DWORD Attributes(const std::u16string& name) { return GetFileAttributesW(W(name)); }

  // Opens name the way another program might hold it while we copy.
  static UniqueHandle Hold(const std::u16string& name, DWORD share) {
    return UniqueHandle(CreateFileW(W(name), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  FileSystem& fs = RealFileSystem();
  test::TempDir dir;
};

TEST_F(Win32FileSystem, DevicesAreNeitherSourcesNorTargets) {
  WriteFileBytes(At(u"src"), "new");
  WriteFileBytes(At(u"dst"), "old");
  const std::u16string devices[] = {
      u"NUL",        u"nul",           u"CON",     u"COM1",           u"lpt1",
      u"AUX",        u"prn.txt",       u"Nul.log", At(u"nul.tar.gz"), At(u"COM9"),
      u"\\\\.\\NUL", u"\\\\.\\CONIN$", u"CONOUT$",
  };
  for (const auto& device : devices) {
    SCOPED_TRACE(Utf16ToUtf8(device));
    EXPECT_EQ(fs.KindOf(device), FileKind::kOther);
    EXPECT_FALSE(fs.FileExists(device));
    EXPECT_FALSE(fs.DirExists(device));
    EXPECT_EQ(fs.OpenRead(device), nullptr);
    EXPECT_EQ(fs.CopyFile(device, At(u"dst")).outcome, CopyOutcome::kSourceUnusable);
    EXPECT_EQ(fs.CopyFile(At(u"src"), device).outcome, CopyOutcome::kTargetUnusable);
  }
  EXPECT_EQ(ReadFileBytes(At(u"dst")), "old");
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"dst", u"src"}));
}

TEST_F(Win32FileSystem, AResultSentToNulIsSwallowed) {
  auto nul = fs.CreateWrite(u"NUL");
  ASSERT_NE(nul, nullptr);
  EXPECT_TRUE(nul->Write("OK\r\n"));
  EXPECT_TRUE(nul->Sync());
  EXPECT_TRUE(nul->Close());
}

TEST_F(Win32FileSystem, AFolderIsNoTarget) {
  WriteFileBytes(At(u"src"), "new");
  ASSERT_TRUE(fs.ForceDirectories(At(u"folder")));
  const CopyReport report = fs.CopyFile(At(u"src"), At(u"folder"));
  EXPECT_EQ(report.outcome, CopyOutcome::kTargetUnusable);
  EXPECT_EQ(report.error, std::errc::is_a_directory);
  EXPECT_EQ(fs.KindOf(At(u"folder")), FileKind::kDirectory);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"folder", u"src"}));
}

TEST_F(Win32FileSystem, NamesWithANulNameNothing) {
  WriteFileBytes(At(u"a"), "a");
  const std::u16string cut = At(u"a") + std::u16string(1, u'\0') + u"junk";
  std::error_code error;
  EXPECT_EQ(fs.KindOf(cut, error), FileKind::kMissing);
  EXPECT_EQ(error, std::errc::invalid_argument);
  EXPECT_EQ(fs.CopyFile(cut, At(u"b")).outcome, CopyOutcome::kSourceUnusable);
  EXPECT_EQ(fs.CopyFile(At(u"a"), At(u"b") + std::u16string(1, u'\0')).outcome,
            CopyOutcome::kTargetUnusable);
  EXPECT_EQ(fs.CreateWrite(cut), nullptr);
  EXPECT_FALSE(fs.DeleteFile(cut));
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"a"}));
}

TEST_F(Win32FileSystem, HiddenAndReadOnlyTargetsAreRefusedAsCopyFileRefusesThem) {
  WriteFileBytes(At(u"src"), "new");
  for (const DWORD attribute : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_READONLY}}) {
    WriteFileBytes(At(u"dst"), "old");
    ASSERT_TRUE(SetFileAttributesW(W(At(u"dst")), attribute));
    const CopyReport report = fs.CopyFile(At(u"src"), At(u"dst"));
    EXPECT_EQ(report.outcome, CopyOutcome::kFailed);
    EXPECT_EQ(report.error, std::errc::permission_denied);
    EXPECT_EQ(ReadFileBytes(At(u"dst")), "old");
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"dst", u"src"}));
    SetFileAttributesW(W(At(u"dst")), FILE_ATTRIBUTE_NORMAL);
  }
}

// Left alone, an identical target takes the source's time; a read-only or
// hidden one stays refused, as a copy refuses it, rather than left alone.
TEST_F(Win32FileSystem, AnIdenticalTargetIsSettledUnlessACopyWouldRefuseIt) {
  WriteFileBytes(At(u"src"), "same");
  WriteFileBytes(At(u"dst"), "same");
  FILETIME old_time{};
  old_time.dwHighDateTime = 0x01D00000;
  {
    const UniqueHandle source(CreateFileW(W(At(u"src")), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(source);
    ASSERT_TRUE(SetFileTime(source.Get(), nullptr, nullptr, &old_time));
  }
  FileId before;
  ASSERT_TRUE(fs.IdentityOf(At(u"dst"), &before));
  ASSERT_TRUE(fs.SettleUnchanged(At(u"src"), At(u"dst")));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(W(At(u"dst")), GetFileExInfoStandard, &data));
  EXPECT_EQ(CompareFileTime(&data.ftLastWriteTime, &old_time), 0);
  FileId after;
  ASSERT_TRUE(fs.IdentityOf(At(u"dst"), &after));
  EXPECT_EQ(after, before);
  for (const DWORD attribute : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_READONLY}}) {
    ASSERT_TRUE(SetFileAttributesW(W(At(u"dst")), attribute));
    EXPECT_EQ(fs.SettleUnchanged(At(u"src"), At(u"dst")).error(), std::errc::permission_denied);
    SetFileAttributesW(W(At(u"dst")), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(Win32FileSystem, ANewTargetTakesTheSourcesAttributes) {
  WriteFileBytes(At(u"src"), "new");
  ASSERT_TRUE(SetFileAttributesW(W(At(u"src")), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(fs.CopyFile(At(u"src"), At(u"dst")));
  EXPECT_EQ(ReadFileBytes(At(u"dst")), "new");
  EXPECT_TRUE(Attributes(At(u"dst")) & FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW(W(At(u"src")), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW(W(At(u"dst")), FILE_ATTRIBUTE_NORMAL);
}

// The DACL of name in the system's text form.
std::u16string DaclText(const std::u16string& name) {
  DWORD size = 0;
  GetFileSecurityW(W(name), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<char> descriptor(size);
  if (size == 0 ||
      !GetFileSecurityW(W(name), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size)) {
    return u"<unreadable>";
  }
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return u"<untellable>";
  }
  std::u16string result = FromW(text);
  LocalFree(text);
  return result;
}

TEST_F(Win32FileSystem, AnExistingTargetKeepsItsOwnAccessRules) {
  WriteFileBytes(At(u"src"), "new");
  WriteFileBytes(At(u"dst"), "old");
  // A protected DACL of its own: everyone may read, the built-in
  // administrators may do anything; nothing comes from the folder.
  const wchar_t* const rules = L"D:P(A;;FR;;;WD)(A;;FA;;;BA)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(rules, SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  const BOOL set = SetFileSecurityW(W(At(u"dst")), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  ASSERT_TRUE(set);
  const std::u16string before = DaclText(At(u"dst"));
  if (!before.starts_with(u"D:P")) GTEST_SKIP() << "this system keeps no DACL of a file's own";

  ASSERT_TRUE(fs.CopyFile(At(u"src"), At(u"dst")));
  EXPECT_EQ(ReadFileBytes(At(u"dst")), "new");
  EXPECT_EQ(DaclText(At(u"dst")), before);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"dst", u"src"}));
}

TEST_F(Win32FileSystem, ATargetOpenWithWriteSharingIsWrittenInPlace) {
  WriteFileBytes(At(u"src"), "new");
  WriteFileBytes(At(u"dst"), "old and longer");
  {
    // A log or settings file another program keeps open: it lets others
    // read and write it, but not delete or rename it.
    const UniqueHandle held = Hold(At(u"dst"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(held);
    const CopyReport report = fs.CopyFile(At(u"src"), At(u"dst"));
    EXPECT_EQ(report.outcome, CopyOutcome::kCopiedInPlace) << report.error.message();
  }
  EXPECT_EQ(ReadFileBytes(At(u"dst")), "new");
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"dst", u"src"}));
}

// The system's own copy that writes a held target in place tells its
// progress too, a chunk at a time, adding up to the source's size. (Under
// Wine, whose copy calls no progress routine, all of it comes at the end.)
TEST_F(Win32FileSystem, ACopyWrittenInPlaceTellsItsProgress) {
  const uint64_t size = 2 * kCopyProgressChunk + 511;
  WriteFileBytes(At(u"src"), std::string(size, 's'));
  WriteFileBytes(At(u"dst"), "old");
  {
    const test::ProgressRecord record(fs);
    const UniqueHandle held = Hold(At(u"dst"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(held);
    const CopyReport report = fs.CopyFile(At(u"src"), At(u"dst"));
    EXPECT_EQ(report.outcome, CopyOutcome::kCopiedInPlace) << report.error.message();
    EXPECT_TRUE(record.ToldInChunks(size));
  }
}

TEST_F(Win32FileSystem, ATargetOpenWithEverySharingIsReplacedOrWrittenInPlace) {
  WriteFileBytes(At(u"src"), "new");
  WriteFileBytes(At(u"dst"), "old and longer");
  {
    // Delete sharing too: whether a rename may replace a file open like
    // this depends on the system, a write into it is allowed everywhere.
    const UniqueHandle held =
        Hold(At(u"dst"), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_TRUE(held);
    const CopyReport report = fs.CopyFile(At(u"src"), At(u"dst"));
    EXPECT_TRUE(report) << report.error.message();
  }
  EXPECT_EQ(ReadFileBytes(At(u"dst")), "new");
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"dst", u"src"}));
}

TEST_F(Win32FileSystem, ATargetLockedAgainstWritingStaysAsItWas) {
  WriteFileBytes(At(u"src"), "new");
  WriteFileBytes(At(u"dst"), "old");
  {
    const UniqueHandle held = Hold(At(u"dst"), FILE_SHARE_READ);
    ASSERT_TRUE(held);
    const CopyReport report = fs.CopyFile(At(u"src"), At(u"dst"));
    EXPECT_FALSE(report);
    const FileResult replaced = fs.ReplaceFile(At(u"src"), At(u"dst"));
    EXPECT_FALSE(replaced);
    // A sharing violation reads as "busy", like a Linux mount point, but a
    // held target is not one to write in place after the refused rename.
    EXPECT_FALSE(fs.WritableWhereReplaceRefused(replaced.error()));
  }
  EXPECT_EQ(ReadFileBytes(At(u"dst")), "old");
  EXPECT_EQ(ReadFileBytes(At(u"src")), "new");
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"dst", u"src"}));
}

// More jobs than a batch holds, onto new and existing targets: every copy
// takes its place, each job is reported once, in order, and no temporary
// stays.
TEST_F(Win32FileSystem, ALongBatchLeavesOnlyItsTargets) {
  constexpr size_t kJobs = 700;
  WriteFileBytes(At(u"src"), "new");
  std::vector<std::u16string> expected{u"src"};
  for (size_t i = 0; i < kJobs; ++i) {
    std::u16string name = u"t0000";
    for (size_t n = i, digit = name.size() - 1; digit > 0; n /= 10, --digit) {
      name[digit] = static_cast<char16_t>(u'0' + n % 10);
    }
    expected.push_back(name);
    if (i % 2) WriteFileBytes(At(expected.back()), "old");
  }
  std::vector<size_t> reported;
  {
    auto batch = fs.BeginCopy([&](size_t job, const CopyReport& report) {
      EXPECT_EQ(report.outcome, CopyOutcome::kCopied) << job << ": " << report.error.message();
      reported.push_back(job);
    });
    for (size_t i = 1; i <= kJobs; ++i) batch->Add(At(u"src"), At(expected[i]));
    EXPECT_TRUE(batch->Finish());
  }
  ASSERT_EQ(reported.size(), kJobs);
  for (size_t i = 0; i < kJobs; ++i) EXPECT_EQ(reported[i], i);
  for (size_t i = 1; i <= kJobs; ++i) EXPECT_EQ(ReadFileBytes(At(expected[i])), "new");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(), expected);
}

// A waiting copy is found under any spelling the system takes for its name:
// other capitals, a "." in the path.
TEST_F(Win32FileSystem, ABatchJobFindsAWaitingCopyUnderAnotherSpelling) {
  WriteFileBytes(At(u"a"), "A");
  WriteFileBytes(At(u"b"), "B");
  const std::u16string dotted = test::JoinPath(test::JoinPath(dir.Path(), u"."), u"new.txt");
  {
    auto batch = fs.BeginCopy(nullptr);
    batch->Add(At(u"a"), At(u"New.txt"));
    batch->Add(At(u"NEW.TXT"), At(u"c1"));
    batch->Add(dotted, At(u"c2"));
    batch->Add(At(u"b"), At(u"new.TXT"));
    batch->Add(At(u"new.txt"), At(u"c3"));
    EXPECT_TRUE(batch->Finish());
  }
  EXPECT_EQ(ReadFileBytes(At(u"c1")), "A");
  EXPECT_EQ(ReadFileBytes(At(u"c2")), "A");
  EXPECT_EQ(ReadFileBytes(At(u"c3")), "B");
  EXPECT_EQ(ReadFileBytes(At(u"new.txt")), "B");
}

// A target written in place is written after the copies before it took
// their places, so the jobs still take effect in list order.
TEST_F(Win32FileSystem, ABatchWritesAHeldTargetInPlaceInItsTurn) {
  WriteFileBytes(At(u"a"), "A");
  WriteFileBytes(At(u"held"), "old and longer");
  std::vector<CopyOutcome> outcomes;
  {
    const UniqueHandle held = Hold(At(u"held"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(held);
    auto batch =
        fs.BeginCopy([&](size_t, const CopyReport& report) { outcomes.push_back(report.outcome); });
    batch->Add(At(u"a"), At(u"x"));
    batch->Add(At(u"x"), At(u"held"));
    EXPECT_TRUE(batch->Finish());
  }
  EXPECT_EQ(ReadFileBytes(At(u"held")), "A");
  EXPECT_EQ(outcomes,
            (std::vector<CopyOutcome>{CopyOutcome::kCopied, CopyOutcome::kCopiedInPlace}));
}

TEST_F(Win32FileSystem, ASourceBeingWrittenIsNotCopied) {
  WriteFileBytes(At(u"src"), "half");
  const UniqueHandle writer = Hold(At(u"src"), FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(writer);
  EXPECT_EQ(fs.CopyFile(At(u"src"), At(u"dst")).outcome, CopyOutcome::kSourceUnusable);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"src"}));
}

TEST_F(Win32FileSystem, NamesLongerThanTheOldLimitWork) {
  // Deeper than 300 characters, in parts the system accepts (255 at most).
  std::u16string deep = dir.Path();
  for (char16_t part = u'a'; deep.size() <= 320; ++part) {
    deep = test::JoinPath(deep, std::u16string(60, part));
  }
  ASSERT_TRUE(fs.ForceDirectories(deep));
  EXPECT_TRUE(fs.DirExists(deep));
  WriteFileBytes(At(u"src"), "deep");
  const std::u16string target = test::JoinPath(deep, u"target.bin");
  ASSERT_TRUE(fs.CopyFile(At(u"src"), target));
  EXPECT_TRUE(fs.FileExists(target));
  EXPECT_EQ(ReadFileBytes(target), "deep");
  ASSERT_TRUE(fs.CopyFile(At(u"src"), target));  // now onto an existing target
  EXPECT_TRUE(fs.SameFile(target, test::JoinPath(test::JoinPath(deep, u"."), u"target.bin")));
  ASSERT_TRUE(fs.CopyFile(target, target + u".tmp"));
  EXPECT_TRUE(fs.ReplaceFile(target + u".tmp", target));
  EXPECT_FALSE(fs.FileExists(target + u".tmp"));
  EXPECT_TRUE(fs.DeleteFile(target));
  EXPECT_FALSE(fs.FileExists(target));
}

TEST_F(Win32FileSystem, ReplaceTakesTheTargetsPlaceInOneStep) {
  WriteFileBytes(At(u"app.bin.tmp"), "new");
  WriteFileBytes(At(u"app.bin"), "old");
  EXPECT_TRUE(fs.ReplaceFile(At(u"app.bin.tmp"), At(u"app.bin")));
  EXPECT_EQ(ReadFileBytes(At(u"app.bin")), "new");
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"app.bin"}));
  ASSERT_TRUE(fs.ForceDirectories(At(u"folder")));
  WriteFileBytes(At(u"x"), "x");
  EXPECT_FALSE(fs.ReplaceFile(At(u"x"), At(u"folder")));
  EXPECT_EQ(fs.KindOf(At(u"folder")), FileKind::kDirectory);
}

TEST_F(Win32FileSystem, ALinkAsTargetUpdatesTheFileItNames) {
  ASSERT_TRUE(fs.ForceDirectories(At(u"real")));
  WriteFileBytes(At(u"real\\settings.cfg"), "old");
  WriteFileBytes(At(u"src"), "new");
  if (!CreateSymbolicLinkW(W(At(u"link.cfg")), W(At(u"real\\settings.cfg")),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      !(Attributes(At(u"link.cfg")) & FILE_ATTRIBUTE_REPARSE_POINT) ||
      Attributes(At(u"link.cfg")) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "this system makes no symbolic links for us";
  }
  ASSERT_TRUE(fs.CopyFile(At(u"src"), At(u"link.cfg")));
  EXPECT_EQ(ReadFileBytes(At(u"real\\settings.cfg")), "new");
  EXPECT_TRUE(Attributes(At(u"link.cfg")) & FILE_ATTRIBUTE_REPARSE_POINT);

  // A link naming nothing is no target: nothing is created behind it.
  ASSERT_TRUE(fs.DeleteFile(At(u"real\\settings.cfg")));
  EXPECT_EQ(fs.CopyFile(At(u"src"), At(u"link.cfg")).outcome, CopyOutcome::kTargetUnusable);
  EXPECT_FALSE(fs.FileExists(At(u"real\\settings.cfg")));
}

// A staged copy is to replace like later: it takes what an existing target
// keeps of its own (here its access rules), and without like the source's
// attributes, as any new target.
TEST_F(Win32FileSystem, AStagedCopyTakesWhatTheFileItIsToReplaceKeeps) {
  WriteFileBytes(At(u"src"), "new");
  ASSERT_TRUE(SetFileAttributesW(W(At(u"src")), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(fs.StageCopy(At(u"src"), At(u"fresh"), u""));
  EXPECT_TRUE(Attributes(At(u"fresh")) & FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW(W(At(u"src")), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW(W(At(u"fresh")), FILE_ATTRIBUTE_NORMAL);

  WriteFileBytes(At(u"target"), "old");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FR;;;WD)(A;;FA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr));
  const BOOL set = SetFileSecurityW(W(At(u"target")), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  ASSERT_TRUE(set);
  ASSERT_TRUE(fs.StageCopy(At(u"src"), At(u"stage"), At(u"target")));
  EXPECT_EQ(ReadFileBytes(At(u"stage")), "new");
  EXPECT_FALSE(Attributes(At(u"stage")) & FILE_ATTRIBUTE_READONLY);
  const std::u16string rules = DaclText(At(u"target"));
  if (!rules.starts_with(u"D:P")) GTEST_SKIP() << "this system keeps no DACL of a file's own";
  EXPECT_EQ(DaclText(At(u"stage")), rules);
}

// What a file keeps of its own rather than of its content (here the system
// attribute) goes to the copy staged to replace it; the source's hidden
// attribute, which a new target would take, does not.
TEST_F(Win32FileSystem, AStagedCopyTakesTheAttributesOfTheFileItIsToReplace) {
  WriteFileBytes(At(u"src"), "new");
  ASSERT_TRUE(SetFileAttributesW(W(At(u"src")), FILE_ATTRIBUTE_HIDDEN));
  WriteFileBytes(At(u"target"), "old");
  ASSERT_TRUE(SetFileAttributesW(W(At(u"target")), FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(fs.StageCopy(At(u"src"), At(u"stage"), At(u"target")));
  const DWORD attributes = Attributes(At(u"stage"));
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_SYSTEM);
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesW(W(At(u"src")), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW(W(At(u"target")), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW(W(At(u"stage")), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32FileSystem, ResolveTargetRefusesHiddenAndReadOnlyTargetsAsCopyFileDoes) {
  for (const DWORD attribute : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_READONLY}}) {
    WriteFileBytes(At(u"dst"), "old");
    ASSERT_TRUE(SetFileAttributesW(W(At(u"dst")), attribute));
    std::u16string resolved;
    EXPECT_EQ(fs.ResolveTarget(At(u"dst"), &resolved).error(), std::errc::permission_denied);
    SetFileAttributesW(W(At(u"dst")), FILE_ATTRIBUTE_NORMAL);
  }
}

// A file held open without delete sharing can lose no name while held:
// neither deleted nor renamed aside. RemoveWhenFree leaves it (either of
// its names) where it is, marked for deletion at restart where the system
// allows it, rather than failing, so a caller that no longer needs it is
// not held back for as long as the file is held.
TEST_F(Win32FileSystem, RemoveWhenFreeLeavesAFileHeldWithoutDeleteSharingUnderItsName) {
  for (const char16_t* removed : {u"held", u"held-too"}) {
    SCOPED_TRACE(Utf16ToUtf8(removed));
    WriteFileBytes(At(u"held"), "old");
    ASSERT_TRUE(CreateHardLinkW(W(At(u"held-too")), W(At(u"held")), nullptr));
    {
      const UniqueHandle holder(CreateFileW(W(At(u"held")), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(holder);
      Removal removal;
      const FileResult result = fs.RemoveWhenFree(At(removed), &removal);
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_TRUE(removal.fate == AsideFate::kHeld || removal.fate == AsideFate::kHeldUntilRestart);
      EXPECT_EQ(removal.aside, At(removed));
      EXPECT_TRUE(removal.error);  // why it could not be deleted
    }
    EXPECT_EQ(ReadFileBytes(At(removed)), "old");
    EXPECT_EQ(dir.Names(), (std::vector<std::u16string>{u"held", u"held-too"}));
    ASSERT_TRUE(fs.DeleteFile(At(u"held")));
    ASSERT_TRUE(fs.DeleteFile(At(u"held-too")));
  }
}

// Another program that has the lock file open (here one that holds it
// without sharing, as a second run would) keeps the lock from being taken
// until it ends, however it ends; and a lock held here keeps it out.
TEST_F(Win32FileSystem, ALockKeepsOutOtherProcessesUntilTheirEnd) {
  const std::u16string holder =
      std::u16string(SplitPath(ExecutablePath(), PathDelimiters()).folder) + u"hold_file.exe";
  const std::u16string lock = At(u"run.lock"), ready = At(u"held.ready");
  WriteFileBytes(lock, "");
  std::u16string line = u"\"" + holder + u"\" \"" + lock + u"\" 60000 \"" + ready + u"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(W(holder), W(line), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &startup, &process));
  CloseHandle(process.hThread);
  const UniqueHandle child(process.hProcess);
  for (int i = 0; i < 500 && !test::Exists(ready); ++i) Sleep(20);
  ASSERT_TRUE(test::Exists(ready)) << "the lock file was not held";
  std::error_code error;
  EXPECT_EQ(fs.TryLock(lock, error), nullptr);
  EXPECT_EQ(error, std::errc::resource_unavailable_try_again);
  TerminateProcess(child.Get(), 1);
  WaitForSingleObject(child.Get(), INFINITE);
  auto held = fs.TryLock(lock, error);
  ASSERT_NE(held, nullptr) << error.message();

  // The other way round: the holder cannot open what this run holds.
  line = u"\"" + holder + u"\" \"" + lock + u"\" 0 \"" + At(u"second.ready") + u"\"";
  ASSERT_TRUE(CreateProcessW(W(holder), W(line), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &startup, &process));
  CloseHandle(process.hThread);
  const UniqueHandle second(process.hProcess);
  WaitForSingleObject(second.Get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(second.Get(), &code);
  EXPECT_EQ(code, 1u) << "another process opened the held lock file";
}

}  // namespace
}  // namespace fp
