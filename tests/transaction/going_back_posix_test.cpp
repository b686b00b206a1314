// A list going back on the real POSIX file system while another user swaps
// the folder of one of its new targets for a link: the delete of that
// target must not be carried to a file of the same name elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "platform/file_system.h"
#include "tests/support/temp_dir.h"
#include "transaction/list_transaction.h"

namespace fp {
namespace {

// Hands every call on to the real file system; before the delete of the
// name watched, runs swap (once): what another user does in the moment
// between a look at the name and its delete. Renames and swaps of
// fail_rename fail.
class SwappingFiles : public FileSystem {
 public:
  FileKind KindOf(const std::u16string& n, std::error_code& e) override {
    return real_.KindOf(n, e);
  }
  bool FileExists(const std::u16string& n) override { return real_.FileExists(n); }
  bool DirExists(const std::u16string& n) override { return real_.DirExists(n); }
  FileResult ForceDirectories(const std::u16string& n) override {
    return real_.ForceDirectories(n);
  }
  FileResult DeleteFile(const std::u16string& n) override {
    Watch(n);
    return real_.DeleteFile(n);
  }
  FileResult DeleteFileIfSame(const std::u16string& n, const FileId& id) override {
    Watch(n);
    return real_.DeleteFileIfSame(n, id);
  }
  FileResult RemoveWhenFree(const std::u16string& n, Removal* r) override {
    Watch(n);
    return real_.RemoveWhenFree(n, r);
  }
  CopyReport CopyFile(const std::u16string& s, const std::u16string& t) override {
    return real_.CopyFile(s, t);
  }
  CopyReport CopyToNewFile(const std::u16string& s, const std::u16string& t) override {
    return real_.CopyToNewFile(s, t);
  }
  bool IsLink(const std::u16string& n) override { return real_.IsLink(n); }
  std::unique_ptr<CopyBatch> BeginCopy(CopyReportSink sink) override {
    return real_.BeginCopy(std::move(sink));
  }
  FileResult ReplaceFile(const std::u16string& s, const std::u16string& t) override {
    return real_.ReplaceFile(s, t);
  }
  bool WritableWhereReplaceRefused(const std::error_code& e) override {
    return real_.WritableWhereReplaceRefused(e);
  }
  bool SameFile(const std::u16string& a, const std::u16string& b) override {
    return real_.SameFile(a, b);
  }
  std::unique_ptr<ReadableFile> OpenRead(const std::u16string& n, std::error_code& e) override {
    return real_.OpenRead(n, e);
  }
  std::unique_ptr<WritableFile> CreateWrite(const std::u16string& n, std::error_code& e) override {
    return real_.CreateWrite(n, e);
  }
  std::unique_ptr<WritableFile> CreateNew(const std::u16string& n, std::error_code& e) override {
    return real_.CreateNew(n, e);
  }
  std::unique_ptr<WritableFile> OpenAppend(const std::u16string& n, std::error_code& e) override {
    return real_.OpenAppend(n, e);
  }
  std::unique_ptr<WritableFile> StandardOutput() override { return real_.StandardOutput(); }
  FileResult IdentityOf(const std::u16string& n, FileId* id) override {
    return real_.IdentityOf(n, id);
  }
  FileResult ResolveTarget(const std::u16string& t, std::u16string* r) override {
    return real_.ResolveTarget(t, r);
  }
  FileResult FindTargetEntry(const std::u16string& t, TargetEntry* e) override {
    return real_.FindTargetEntry(t, e);
  }
  CopyReport StageCopy(const std::u16string& s, const std::u16string& st,
                       const std::u16string& like) override {
    return real_.StageCopy(s, st, like);
  }
  FileResult RenameFile(const std::u16string& s, const std::u16string& t) override {
    if (t == fail_rename) return std::make_error_code(std::errc::io_error);
    return real_.RenameFile(s, t);
  }
  FileResult ExchangeFiles(const std::u16string& a, const std::u16string& b) override {
    if (a == fail_rename || b == fail_rename) return std::make_error_code(std::errc::io_error);
    return real_.ExchangeFiles(a, b);
  }
  FileResult LinkFile(const std::u16string& e, const std::u16string& l) override {
    return real_.LinkFile(e, l);
  }
  FileResult SyncNames(const std::u16string& n) override { return real_.SyncNames(n); }
  FileResult ListNames(const std::u16string& f, std::u16string_view prefix,
                       std::vector<std::u16string>* leaves) override {
    return real_.ListNames(f, prefix, leaves);
  }
  std::unique_ptr<FileLock> TryLock(const std::u16string& n, std::error_code& e) override {
    return real_.TryLock(n, e);
  }
  FileResult CheckPrivateFolder(const std::u16string& n) override {
    return real_.CheckPrivateFolder(n);
  }

  std::u16string watched;
  std::function<void()> swap;
  std::u16string fail_rename;

 private:
  void Watch(const std::u16string& name) {
    if (name != watched || !swap) return;
    swap();
    swap = nullptr;
  }

  FileSystem& real_ = RealFileSystem();
};

// Job 1 makes mine/T, job 2 cannot be applied, so the list goes back and
// deletes mine/T again, by the identity it recorded. Just before that
// delete, the owner of "mine" moves it away and puts a link to "theirs"
// in its place, where another T lies. By name the delete would follow the
// link and remove theirs/T; through the folder it is looked at in, theirs/T
// is seen to be another file and stays.
TEST(GoingBackPosix, AFolderSwappedForALinkCannotRedirectTheDeleteOfANewTarget) {
  const test::TempDir dir;
  test::WriteFileBytes(dir / u"src", "new");
  ASSERT_TRUE(RealFileSystem().ForceDirectories(dir / u"mine"));
  ASSERT_TRUE(RealFileSystem().ForceDirectories(dir / u"theirs"));
  ASSERT_TRUE(RealFileSystem().ForceDirectories(dir / u"state"));
  test::WriteFileBytes(dir / u"theirs/T", "theirs");
  ASSERT_TRUE(RealFileSystem().ForceDirectories(dir / u"other"));
  test::WriteFileBytes(dir / u"other/U", "U0");

  SwappingFiles files;
  files.fail_rename = dir / u"other/U";
  files.watched = dir / u"mine/T";
  const std::string mine = Utf16ToUtf8(dir / u"mine");
  files.swap = [&] {
    std::filesystem::rename(mine, mine + ".gone");
    std::filesystem::create_directory_symlink(Utf16ToUtf8(dir / u"theirs"), mine);
  };
  uint64_t counter = 0;
  ListTransaction list(files, dir / u"state/fileplacer.journal", dir / u"state/fileplacer.lock",
                       [&] { return ++counter; });
  ASSERT_TRUE(list.Begin());
  EXPECT_EQ(list.Stage(dir / u"src", dir / u"mine/T").outcome, CopyOutcome::kPending);
  EXPECT_EQ(list.Stage(dir / u"src", dir / u"other/U").outcome, CopyOutcome::kPending);
  const ListFinish finish = list.Apply();
  EXPECT_TRUE(finish.went_back);
  EXPECT_FALSE(files.swap) << "the list never deleted its new target";
  EXPECT_EQ(test::ReadFileBytes(dir / u"theirs/T"), "theirs");
  EXPECT_EQ(test::ReadFileBytes(dir / u"other/U"), "U0");
  // The swapped folder's list cannot be finished: it is left, not guessed.
  EXPECT_NE(finish.end, ListEnd::kBack);
}

}  // namespace
}  // namespace fp
