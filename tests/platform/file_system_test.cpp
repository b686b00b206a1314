// The file service's contract cases, over the real file system and the fake.

#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/progress_record.h"
#include "tests/support/temp_dir.h"

namespace fp {
namespace {

using test::JoinPath;

// The same contract cases run against the real file system and against the
// in-memory fake the logic tests rely on, so the fake cannot drift.
struct Backend {
  const char* label;
  std::function<std::unique_ptr<FileSystem>()> make;
  bool real;
};

// A copy of source to target, and what becomes of it.
struct CopyCase {
  const char* label;
  std::u16string source, target;
  CopyOutcome outcome;
};

class FileSystemContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam().real) {
      fs_ = &RealFileSystem();
    } else {
      owned_ = GetParam().make();
      fs_ = owned_.get();
      static_cast<test::MemoryFileSystem*>(fs_)->AddDirectory(dir_.Path());
    }
  }

  std::u16string At(std::u16string_view name) const { return dir_ / name; }

  void Write(const std::u16string& name, std::string_view bytes) {
    auto file = fs_->CreateWrite(name);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Write(bytes));
    ASSERT_TRUE(file->Close());
  }

  std::string Read(const std::u16string& name) {
    auto file = fs_->OpenRead(name);
    if (!file) return "<missing>";
    std::string bytes;
    char buffer[7];  // small, so reads take several calls
    size_t read = 0;
    while (file->Read(buffer, sizeof buffer, &read) && read > 0) bytes.append(buffer, read);
    return bytes;
  }

  FileSystem& fs() { return *fs_; }

  // A batch that keeps each report it hands out in reports.
  std::unique_ptr<CopyBatch> BatchInto(std::vector<CopyReport>& reports) {
    return fs().BeginCopy(
        [&reports](size_t, const CopyReport& report) { reports.push_back(report); });
  }
  test::MemoryFileSystem* fake() { return static_cast<test::MemoryFileSystem*>(owned_.get()); }

  // Makes link a symbolic link to target (a full name), of a folder or a
  // file; false where the system will not make one (a Windows user without
  // the right to).
  enum class LinkTo { kFile, kFolder };
  bool MakeLink(const std::u16string& link, const std::u16string& target,
                LinkTo kind = LinkTo::kFile) {
    if (!GetParam().real) {
      fake()->Alias(link, target);
      return true;
    }
    std::error_code error;
    if (kind == LinkTo::kFolder) {
      std::filesystem::create_directory_symlink(target, link, error);
    } else {
      std::filesystem::create_symlink(target, link, error);
    }
    return !error;
  }

  // Takes the write permission away, as a read-only file has it: the
  // read-only attribute on Windows, no write bits on POSIX.
  void MakeReadOnly(const std::u16string& name) {
    if (!GetParam().real) return fake()->SetReadOnly(name);
    std::filesystem::permissions(std::filesystem::path(name),
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
  }
  bool IsReadOnly(const std::u16string& name) {
    if (!GetParam().real) return fake()->ReadOnly(name);
    return (std::filesystem::status(std::filesystem::path(name)).permissions() &
            std::filesystem::perms::owner_write) == std::filesystem::perms::none;
  }

  FileId Id(const std::u16string& name) {
    FileId id;
    EXPECT_TRUE(fs().IdentityOf(name, &id)) << Utf16ToUtf8(name);
    return id;
  }

  test::TempDir dir_;

 private:
  std::unique_ptr<FileSystem> owned_;
  FileSystem* fs_ = nullptr;
};

TEST_P(FileSystemContract, ExistenceTestsTellFilesFromDirectories) {
  Write(At(u"f"), "x");
  EXPECT_TRUE(fs().FileExists(At(u"f")));
  EXPECT_FALSE(fs().DirExists(At(u"f")));
  EXPECT_TRUE(fs().DirExists(dir_.Path()));
  EXPECT_FALSE(fs().FileExists(dir_.Path()));
  EXPECT_FALSE(fs().FileExists(At(u"missing")));
  EXPECT_FALSE(fs().DirExists(At(u"missing")));
  EXPECT_FALSE(fs().FileExists(u""));
}

TEST_P(FileSystemContract, SizeOfGivesARegularFilesBytes) {
  Write(At(u"f"), "12345");
  Write(At(u"empty"), "");
  uint64_t size = 99;
  EXPECT_TRUE(fs().SizeOf(At(u"f"), &size));
  EXPECT_EQ(size, 5U);
  EXPECT_TRUE(fs().SizeOf(At(u"empty"), &size));
  EXPECT_EQ(size, 0U);
  EXPECT_EQ(fs().SizeOf(At(u"missing"), &size).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(size, 0U);
  EXPECT_FALSE(fs().SizeOf(dir_.Path(), &size));
}

TEST_P(FileSystemContract, ForceDirectoriesCreatesEveryMissingParent) {
  const auto deep = JoinPath(JoinPath(At(u"a"), u"b"), u"c");
  EXPECT_TRUE(fs().ForceDirectories(deep));
  EXPECT_TRUE(fs().DirExists(deep));
  EXPECT_TRUE(fs().ForceDirectories(deep));  // already there
  Write(At(u"file"), "");
  EXPECT_FALSE(fs().ForceDirectories(JoinPath(At(u"file"), u"sub")));
}

TEST_P(FileSystemContract, CreateFoldersAnnouncesEachFolderBeforeMakingIt) {
  const auto deep = JoinPath(JoinPath(At(u"a"), u"b"), u"c");
  std::vector<std::u16string> announced;
  const auto note = [&](const std::u16string& folder) -> FileResult {
    EXPECT_FALSE(fs().DirExists(folder)) << Utf16ToUtf8(folder);
    announced.push_back(folder);
    return {};
  };
  EXPECT_TRUE(fs().CreateFolders(deep, note));
  EXPECT_TRUE(fs().DirExists(deep));
  ASSERT_EQ(announced.size(), 3u);  // a, a/b, a/b/c, outermost first
  EXPECT_TRUE(fs().SameFile(announced[0], At(u"a")));
  EXPECT_TRUE(fs().SameFile(announced[2], deep));
  announced.clear();
  EXPECT_TRUE(fs().CreateFolders(deep, note));  // all there: nothing announced
  EXPECT_TRUE(announced.empty());

  // A refusal by the announcement stops before that folder is made.
  const auto refuse = [](const std::u16string&) -> FileResult {
    return std::make_error_code(std::errc::io_error);
  };
  EXPECT_EQ(fs().CreateFolders(JoinPath(At(u"x"), u"y"), refuse).error(), std::errc::io_error);
  EXPECT_FALSE(fs().DirExists(At(u"x")));
  Write(At(u"file"), "");
  EXPECT_EQ(fs().CreateFolders(JoinPath(At(u"file"), u"sub"), {}).error(),
            std::errc::not_a_directory);
}

TEST_P(FileSystemContract, RemoveEmptyFolderRemovesOnlyAnEmptyFolder) {
  const auto outer = At(u"outer");
  const auto inner = JoinPath(outer, u"inner");
  ASSERT_TRUE(fs().CreateFolders(inner, {}));
  Write(JoinPath(outer, u"kept"), "k");
  EXPECT_TRUE(fs().RemoveEmptyFolder(inner));
  EXPECT_FALSE(fs().DirExists(inner));
  EXPECT_EQ(fs().RemoveEmptyFolder(outer).error(), std::errc::directory_not_empty);
  EXPECT_TRUE(fs().FileExists(JoinPath(outer, u"kept")));
  EXPECT_FALSE(fs().RemoveEmptyFolder(inner));  // gone already
}

// An open file tells what FactsOf tells of its name, where the file is
// the one named: a batch keeping identical targets takes the facts of the
// source it opens from the open file.
TEST_P(FileSystemContract, AnOpenFileTellsTheFactsOfItsName) {
  Write(At(u"file"), "some bytes");
  Write(At(u"empty"), "");
  const bool second_name = fs().LinkFile(At(u"file"), At(u"second")).ok();
  for (const char16_t* name : {u"file", u"empty"}) {
    SCOPED_TRACE(Utf16ToUtf8(name));
    ContentFacts by_name;
    ASSERT_TRUE(fs().FactsOf(At(name), &by_name));
    const auto file = fs().OpenRead(At(name));
    ASSERT_NE(file, nullptr);
    ContentFacts by_file;
    by_file.links = 0;
    ASSERT_TRUE(file->Facts(&by_file));
    EXPECT_EQ(by_file.size, by_name.size);
    EXPECT_EQ(by_file.links, by_name.links);
    EXPECT_EQ(by_file.id, by_name.id);
    if (second_name && std::u16string(name) == u"file") {
      EXPECT_EQ(by_file.links, 2u);
    }
  }
}

// A target holding its source's bytes, or not, by what tells them apart.
struct SamenessCase {
  const char* label;
  std::string source, target;
  CopyOutcome outcome;
};

TEST_P(FileSystemContract, CompareContentTellsAnIdenticalTargetByEveryByte) {
  // Larger than a comparison's chunk, so files are compared chunk by chunk.
  const std::string big(size_t{600} * 1024, 'b');
  std::string big_last_differs = big;
  big_last_differs.back() = 'c';
  const SamenessCase cases[] = {
      {"identical", "same bytes", "same bytes", CopyOutcome::kUnchanged},
      {"both empty", "", "", CopyOutcome::kUnchanged},
      {"other size", "same bytes", "same bytes and more", CopyOutcome::kPending},
      {"same size, other bytes", "same bytes", "same bytez", CopyOutcome::kPending},
      {"identical across chunks", big, big, CopyOutcome::kUnchanged},
      {"last byte of many chunks", big, big_last_differs, CopyOutcome::kPending},
  };
  for (const SamenessCase& c : cases) {
    SCOPED_TRACE(c.label);
    Write(At(u"src"), c.source);
    Write(At(u"dst"), c.target);
    EXPECT_EQ(CompareContent(fs(), At(u"src"), At(u"dst")).outcome, c.outcome);
  }
  EXPECT_EQ(CompareContent(fs(), At(u"src"), At(u"missing")).outcome, CopyOutcome::kPending);
  EXPECT_EQ(CompareContent(fs(), At(u"src"), At(u"src")).outcome, CopyOutcome::kSameFile);
  // A target with a second name: a copy would part it from that name.
  Write(At(u"dst"), "same bytes");
  Write(At(u"src"), "same bytes");
  if (fs().LinkFile(At(u"dst"), At(u"second"))) {
    EXPECT_EQ(CompareContent(fs(), At(u"src"), At(u"dst")).outcome, CopyOutcome::kPending);
  }
}

TEST_P(FileSystemContract, ABatchKeepingIdenticalTargetsRewritesOnlyTheOthers) {
  Write(At(u"src"), "new content");
  Write(At(u"same"), "new content");
  Write(At(u"shorter"), "old");
  Write(At(u"same size"), "old content");
  const FileId same = Id(At(u"same"));
  const FileId shorter = Id(At(u"shorter"));
  const FileId same_size = Id(At(u"same size"));
  std::vector<CopyReport> reports;
  auto batch = BeginCopyKeepingIdentical(
      fs(), [&reports](size_t, const CopyReport& report) { reports.push_back(report); });
  batch->Add(At(u"src"), At(u"shorter"));
  batch->Add(At(u"src"), At(u"same"));
  batch->Add(At(u"src"), At(u"same size"));
  // Reads what the job before it wrote: compared after that job is in place.
  batch->Add(At(u"same size"), At(u"shorter"));
  EXPECT_TRUE(batch->Finish());
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].outcome, CopyOutcome::kCopied);
  EXPECT_EQ(reports[1].outcome, CopyOutcome::kUnchanged);
  EXPECT_EQ(reports[2].outcome, CopyOutcome::kCopied);
  EXPECT_EQ(reports[3].outcome, CopyOutcome::kUnchanged);
  EXPECT_EQ(Id(At(u"same")), same);  // the very file, not a copy of it
  EXPECT_NE(Id(At(u"shorter")), shorter);
  EXPECT_NE(Id(At(u"same size")), same_size);
  for (const char16_t* name : {u"same", u"shorter", u"same size"}) {
    EXPECT_EQ(Read(At(name)), "new content") << Utf16ToUtf8(name);
  }
}

// Jobs of a batch keeping identical targets that read or write what an
// earlier job of it writes, under other spellings. Every file's content is
// "fresh" or "stale", of one size, so only reading tells them apart; a
// comparison made before the earlier job took effect would see the old file.
struct PendingFile {
  const char16_t* name;
  const char* content;
};
struct PendingLink {
  const char16_t* link;
  const char16_t* names;  // a file or folder of the case, or "" for the case's folder
};
struct PendingJob {
  const char16_t* source;
  const char16_t* target;
  CopyOutcome outcome;
};
struct PendingCase {
  const char* label;
  std::vector<PendingFile> files;
  std::vector<PendingLink> links;
  std::vector<PendingJob> jobs;
  std::vector<PendingFile> after;
};

TEST_P(FileSystemContract, ABatchKeepingIdenticalTargetsComparesAfterTheJobsBefore) {
  using enum CopyOutcome;
  const PendingCase cases[] = {
      {"reads through a link what an earlier job writes",
       {{u"a", "fresh"}, {u"t", "stale"}, {u"u", "fresh"}},
       {{u"link", u"t"}},
       {{u"a", u"t", kCopied}, {u"link", u"u", kUnchanged}},
       {{u"t", "fresh"}, {u"u", "fresh"}}},
      {"writes through a link what an earlier job writes",
       {{u"a", "fresh"}, {u"b", "stale"}, {u"t", "stale"}},
       {{u"link", u"t"}},
       {{u"a", u"t", kCopied}, {u"b", u"link", kCopied}},
       {{u"t", "stale"}, {u"link", "stale"}}},
      {"writes through a link to its folder what an earlier job writes",
       {{u"a", "fresh"}, {u"b", "stale"}, {u"t", "stale"}},
       {{u"here", u""}},
       {{u"a", u"t", kCopied}, {u"b", u"here/t", kCopied}},
       {{u"t", "stale"}}},
      {"reads a new file an earlier job makes through a link naming nothing yet",
       {{u"a", "fresh"}, {u"u", "fresh"}},
       {{u"link", u"n"}},
       {{u"a", u"n", kCopied}, {u"link", u"u", kUnchanged}},
       {{u"n", "fresh"}, {u"u", "fresh"}}},
      {"writes a new file an earlier job makes",
       {{u"a", "fresh"}, {u"b", "stale"}},
       {},
       {{u"a", u"n", kCopied}, {u"a", u"n", kUnchanged}, {u"b", u"n", kCopied}},
       {{u"n", "stale"}}},
      {"reads what it writes itself, then writes what it read",
       {{u"a", "fresh"}, {u"t", "stale"}, {u"u", "stale"}},
       {},
       {{u"t", u"u", kUnchanged}, {u"a", u"t", kCopied}, {u"t", u"u", kCopied}},
       {{u"t", "fresh"}, {u"u", "fresh"}}},
  };
  int number = 0;
  for (const PendingCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::u16string folder = At(u"case" + Utf8ToUtf16(std::to_string(++number)));
    ASSERT_TRUE(fs().ForceDirectories(folder));
    const auto in = [&folder](const char16_t* name) {
      std::u16string full = folder;
      for (const char16_t* part = name; *part != u'\0';) {
        const char16_t* end = part;
        while (*end != u'\0' && *end != u'/') ++end;
        full = JoinPath(full, std::u16string(part, end));
        part = *end == u'/' ? end + 1 : end;
      }
      return full;
    };
    for (const PendingFile& file : c.files) Write(in(file.name), file.content);
    bool linked = true;
    for (const PendingLink& link : c.links) {
      const bool to_folder = *link.names == u'\0';
      linked = linked && MakeLink(in(link.link), to_folder ? folder : in(link.names),
                                  to_folder ? LinkTo::kFolder : LinkTo::kFile);
    }
    if (!linked) continue;  // a system that made no link here
    std::vector<CopyOutcome> outcomes;
    auto batch = BeginCopyKeepingIdentical(fs(), [&outcomes](size_t, const CopyReport& report) {
      outcomes.push_back(report.outcome);
    });
    for (const PendingJob& job : c.jobs) batch->Add(in(job.source), in(job.target));
    EXPECT_TRUE(batch->Finish());
    batch.reset();
    ASSERT_EQ(outcomes.size(), c.jobs.size());
    for (size_t i = 0; i < outcomes.size(); ++i) {
      EXPECT_EQ(outcomes[i], c.jobs[i].outcome) << "job " << i;
    }
    for (const PendingFile& file : c.after) {
      EXPECT_EQ(Read(in(file.name)), file.content) << Utf16ToUtf8(file.name);
    }
  }
}

// A target reached through a link is compared and kept as the file the link
// names, the link staying; one with a second name is copied, so the copy
// parts it from that name as it would without the option.
TEST_P(FileSystemContract, CreateNewMakesOnlyAFileThatIsNotThere) {
  Write(At(u"file"), "kept");
  Write(At(u"victim"), "kept");
  const bool linked =
      MakeLink(At(u"link"), At(u"victim")) && MakeLink(At(u"dangling"), At(u"made-through-link"));
  std::error_code error;
  auto made = fs().CreateNew(At(u"new"), error);
  ASSERT_NE(made, nullptr) << error.message();
  ASSERT_TRUE(made->Write("new"));
  ASSERT_TRUE(made->Close());
  EXPECT_EQ(Read(At(u"new")), "new");
  std::vector<std::u16string> taken_names = {u"file", u"new"};
  if (linked) taken_names.insert(taken_names.end(), {u"link", u"dangling"});
  for (const std::u16string& taken : taken_names) {
    EXPECT_EQ(fs().CreateNew(At(taken), error), nullptr) << Utf16ToUtf8(taken);
    EXPECT_EQ(error, std::errc::file_exists) << Utf16ToUtf8(taken);
  }
  EXPECT_EQ(Read(At(u"file")), "kept");
  EXPECT_EQ(Read(At(u"new")), "new");
  EXPECT_EQ(Read(At(u"victim")), "kept");
  EXPECT_FALSE(fs().FileExists(At(u"made-through-link")));
}

TEST_P(FileSystemContract, ABatchKeepingIdenticalTargetsKeepsOnlyAFileOfItsOwn) {
  Write(At(u"src"), "content");
  Write(At(u"file"), "content");
  Write(At(u"shared"), "content");
  const bool linked = MakeLink(At(u"link"), At(u"file"));
  const bool second_name = fs().LinkFile(At(u"shared"), At(u"second")).ok();
  const FileId file = Id(At(u"file"));
  const FileId shared = Id(At(u"shared"));
  std::vector<CopyOutcome> outcomes;
  auto batch = BeginCopyKeepingIdentical(
      fs(), [&outcomes](size_t, const CopyReport& report) { outcomes.push_back(report.outcome); });
  if (linked) batch->Add(At(u"src"), At(u"link"));
  if (second_name) batch->Add(At(u"src"), At(u"shared"));
  EXPECT_TRUE(batch->Finish());
  batch.reset();
  ASSERT_EQ(outcomes.size(), size_t{linked} + size_t{second_name});
  if (linked) {
    EXPECT_EQ(outcomes.front(), CopyOutcome::kUnchanged);
    EXPECT_TRUE(fs().IsLink(At(u"link")));
    EXPECT_EQ(Id(At(u"file")), file);
  }
  if (second_name) {
    EXPECT_EQ(outcomes.back(), CopyOutcome::kCopied);
    EXPECT_NE(Id(At(u"shared")), shared);
    EXPECT_EQ(Id(At(u"second")), shared);
    EXPECT_EQ(Read(At(u"shared")), "content");
  }
}

TEST_P(FileSystemContract, CopyReplacesTheTargetAndKeepsTheSource) {
  Write(At(u"src"), "new contents");
  Write(At(u"dst"), "old contents that are longer");
  EXPECT_TRUE(fs().CopyFile(At(u"src"), At(u"dst")));
  EXPECT_EQ(Read(At(u"dst")), "new contents");
  EXPECT_EQ(Read(At(u"src")), "new contents");
}

TEST_P(FileSystemContract, FailedCopyKeepsTheOldTarget) {
  Write(At(u"dst"), "old");
  EXPECT_FALSE(fs().CopyFile(At(u"missing"), At(u"dst")));
  EXPECT_EQ(Read(At(u"dst")), "old");
  EXPECT_FALSE(fs().CopyFile(At(u"dst"), u""));
  EXPECT_FALSE(fs().CopyFile(At(u"dst"), JoinPath(At(u"no-dir"), u"x")));
  EXPECT_FALSE(fs().CopyFile(At(u"dst"), dir_.Path()));  // a directory is no target
}

TEST_P(FileSystemContract, DeleteReportsAMissingFile) {
  Write(At(u"a"), "a");
  EXPECT_TRUE(fs().DeleteFile(At(u"a")));
  EXPECT_FALSE(fs().FileExists(At(u"a")));
  const FileResult again = fs().DeleteFile(At(u"a"));
  EXPECT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::no_such_file_or_directory);
}

// A file's own mode does not keep the program from deleting it, only its
// folder's rules do: a staged copy of a read-only source that replaces
// nothing is read-only itself, and must still go when its list goes back.
TEST_P(FileSystemContract, DeleteRemovesAReadOnlyFile) {
  Write(At(u"src"), "x");
  MakeReadOnly(At(u"src"));
  ASSERT_TRUE(fs().StageCopy(At(u"src"), At(u"stage"), u""));
  EXPECT_TRUE(IsReadOnly(At(u"stage")));
  EXPECT_TRUE(fs().DeleteFile(At(u"stage")));
  EXPECT_FALSE(fs().FileExists(At(u"stage")));
  EXPECT_TRUE(fs().DeleteFile(At(u"src")));
  EXPECT_FALSE(fs().FileExists(At(u"src")));
}

// A file no one uses is simply deleted; what is no file, or not there, is
// refused with nothing changed. (A file in use is handed over instead: see
// the tests with a running program on Windows, and the fake's KeepRunning.)
TEST_P(FileSystemContract, RemoveWhenFreeDeletesAFreeFileAtOnce) {
  Write(At(u"old"), "x");
  MakeReadOnly(At(u"old"));
  Removal removal;
  removal.fate = AsideFate::kLeft;
  ASSERT_TRUE(fs().RemoveWhenFree(At(u"old"), &removal));
  EXPECT_EQ(removal.fate, AsideFate::kRemoved);
  EXPECT_FALSE(fs().FileExists(At(u"old")));

  const FileResult missing = fs().RemoveWhenFree(At(u"old"), &removal);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  ASSERT_TRUE(fs().ForceDirectories(At(u"folder")));
  EXPECT_FALSE(fs().RemoveWhenFree(At(u"folder"), &removal));
  EXPECT_TRUE(fs().DirExists(At(u"folder")));
  if (GetParam().real) {
    EXPECT_EQ(dir_.Names(), std::vector<std::u16string>{u"folder"});
  }
}

TEST_P(FileSystemContract, KindOfTellsWhatANameDenotes) {
  Write(At(u"f"), "x");
  std::error_code error;
  EXPECT_EQ(fs().KindOf(At(u"f"), error), FileKind::kRegular);
  EXPECT_FALSE(error);
  EXPECT_EQ(fs().KindOf(dir_.Path(), error), FileKind::kDirectory);
  EXPECT_EQ(fs().KindOf(At(u"missing"), error), FileKind::kMissing);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST_P(FileSystemContract, ANameWithANulNamesNothing) {
  Write(At(u"a"), "a");
  const std::u16string cut = At(u"a") + std::u16string(1, u'\0') + u"junk";
  EXPECT_FALSE(fs().FileExists(cut));
  EXPECT_EQ(fs().OpenRead(cut), nullptr);
  EXPECT_EQ(fs().CreateWrite(cut), nullptr);
  EXPECT_FALSE(fs().DeleteFile(cut));
  EXPECT_EQ(fs().CopyFile(cut, At(u"b")).outcome, CopyOutcome::kSourceUnusable);
  EXPECT_EQ(fs().CopyFile(At(u"a"), cut).outcome, CopyOutcome::kTargetUnusable);
  EXPECT_EQ(Read(At(u"a")), "a");
  EXPECT_FALSE(fs().FileExists(At(u"b")));
}

TEST_P(FileSystemContract, CopyReportsWhyItDidNothing) {
  Write(At(u"src"), "data");
  const CopyCase cases[] = {
      {"missing source", At(u"missing"), At(u"dst"), CopyOutcome::kSourceUnusable},
      {"folder as source", dir_.Path(), At(u"dst"), CopyOutcome::kSourceUnusable},
      {"folder as target", At(u"src"), dir_.Path(), CopyOutcome::kTargetUnusable},
      {"missing folder", At(u"src"), JoinPath(At(u"no-dir"), u"x"), CopyOutcome::kTargetUnusable},
      {"one file", At(u"src"), At(u"src"), CopyOutcome::kSameFile},
  };
  for (const auto& c : cases) {
    const CopyReport report = fs().CopyFile(c.source, c.target);
    EXPECT_EQ(report.outcome, c.outcome) << c.label;
    EXPECT_FALSE(report) << c.label;
    EXPECT_EQ(static_cast<bool>(report.error), c.outcome != CopyOutcome::kSameFile) << c.label;
  }
  EXPECT_EQ(Read(At(u"src")), "data");
  EXPECT_FALSE(fs().FileExists(At(u"dst")));
}

TEST_P(FileSystemContract, ReplaceFileTakesTheTargetsPlaceInOneStep) {
  Write(At(u"new"), "new");
  Write(At(u"old"), "old");
  EXPECT_TRUE(fs().ReplaceFile(At(u"new"), At(u"old")));
  EXPECT_EQ(Read(At(u"old")), "new");
  EXPECT_FALSE(fs().FileExists(At(u"new")));
  EXPECT_TRUE(fs().ReplaceFile(At(u"old"), At(u"fresh")));  // no target: a plain rename
  EXPECT_EQ(Read(At(u"fresh")), "new");
  EXPECT_EQ(fs().ReplaceFile(At(u"missing"), At(u"fresh")).error(),
            std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs().ReplaceFile(At(u"fresh"), dir_.Path()));  // never over a folder
  EXPECT_EQ(Read(At(u"fresh")), "new");
}

// A copy to a new name takes only a free name: what holds it already is
// neither written nor replaced.
TEST_P(FileSystemContract, CopyToNewFileTakesOnlyAFreeName) {
  Write(At(u"src"), "new");
  Write(At(u"taken"), "old");
  EXPECT_TRUE(fs().CopyToNewFile(At(u"src"), At(u"fresh")));
  EXPECT_EQ(Read(At(u"fresh")), "new");
  const CopyReport refused = fs().CopyToNewFile(At(u"src"), At(u"taken"));
  EXPECT_EQ(refused.outcome, CopyOutcome::kTargetUnusable);
  EXPECT_EQ(refused.error, std::errc::file_exists);
  EXPECT_EQ(Read(At(u"taken")), "old");
  EXPECT_FALSE(fs().CopyToNewFile(At(u"missing"), At(u"other")));
  EXPECT_FALSE(fs().FileExists(At(u"other")));
  EXPECT_FALSE(fs().IsLink(At(u"fresh")));
  EXPECT_FALSE(fs().IsLink(At(u"missing")));
}

// Every copy that writes content tells its progress as it goes: a file of
// several chunks gives several reports, none larger than a chunk, that add
// up to its size.
TEST_P(FileSystemContract, EveryCopyTellsItsProgressAChunkAtATime) {
  const uint64_t size = 2 * kCopyProgressChunk + 12345;
  std::string content(size, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  Write(At(u"big"), content);
  Write(At(u"old"), "old content");
  struct Route {
    const char* label;
    std::function<bool(FileSystem&)> copy;
    std::u16string copied;
  };
  const Route routes[] = {
      // First: the engine must hear of the receiver from this call itself.
      {"StageUnnamed (StageCopy where the system has no unnamed files)",
       [&](FileSystem& files) {
         std::unique_ptr<UnnamedCopy> copy;
         const CopyReport staged = files.StageUnnamed(At(u"big"), At(u"unnamed"), u"", &copy);
         if (staged.error == std::errc::function_not_supported) {
           return files.StageCopy(At(u"big"), At(u"unnamed"), u"").ok();
         }
         return staged.ok() && copy->Place(At(u"unnamed")).ok();
       },
       At(u"unnamed")},
      {"CopyFile onto a new target",
       [&](FileSystem& files) { return files.CopyFile(At(u"big"), At(u"new")).ok(); }, At(u"new")},
      {"CopyFile over a target",
       [&](FileSystem& files) { return files.CopyFile(At(u"big"), At(u"old")).ok(); }, At(u"old")},
      {"CopyToNewFile",
       [&](FileSystem& files) { return files.CopyToNewFile(At(u"big"), At(u"fresh")).ok(); },
       At(u"fresh")},
      {"a batch",
       [&](FileSystem& files) {
         auto batch = files.BeginCopy({});
         batch->Add(At(u"big"), At(u"batched"));
         return batch->Finish().ok();
       },
       At(u"batched")},
      {"StageCopy",
       [&](FileSystem& files) {
         return files.StageCopy(At(u"big"), At(u"stage"), At(u"old")).ok() &&
                files.SyncNames(At(u"stage")).ok();
       },
       At(u"stage")},
  };
  if (!GetParam().real) fake()->SetUnnamedCopies(true);
  for (const Route& route : routes) {
    const test::ProgressRecord record(fs());
    ASSERT_TRUE(route.copy(fs())) << route.label;
    EXPECT_TRUE(record.ToldInChunks(size)) << route.label;
    uint64_t copied = 0;
    EXPECT_TRUE(fs().SizeOf(route.copied, &copied)) << route.label;
    EXPECT_EQ(copied, size) << route.label;
  }
  // Nobody hears of a copy once the receiver is taken back.
  EXPECT_EQ(fs().CopyProgressReceiver(), nullptr);
}

// A batch's jobs take effect in the order given and are reported in that
// order, whatever became of each.
TEST_P(FileSystemContract, BatchCopiesInJobOrderAndReportsEachJob) {
  Write(At(u"a"), "A");
  Write(At(u"b"), "B");
  Write(At(u"x"), "old x");
  std::vector<std::pair<size_t, CopyOutcome>> reports;
  {
    auto batch = fs().BeginCopy(
        [&](size_t job, const CopyReport& report) { reports.emplace_back(job, report.outcome); });
    batch->Add(At(u"a"), At(u"x"));        // onto an existing target
    batch->Add(At(u"missing"), At(u"y"));  // fails in its turn
    batch->Add(At(u"x"), At(u"z"));        // reads what job 0 writes: sees the new content
    batch->Add(At(u"b"), At(u"x"));        // writes it again: the later job wins
    batch->Add(At(u"a"), At(u"a"));        // one file
    EXPECT_TRUE(batch->Finish());
  }
  EXPECT_EQ(Read(At(u"x")), "B");
  EXPECT_EQ(Read(At(u"z")), "A");
  EXPECT_FALSE(fs().FileExists(At(u"y")));
  EXPECT_EQ(Read(At(u"a")), "A");
  using R = std::pair<size_t, CopyOutcome>;
  EXPECT_EQ(reports, (std::vector<R>{{0, CopyOutcome::kCopied},
                                     {1, CopyOutcome::kSourceUnusable},
                                     {2, CopyOutcome::kCopied},
                                     {3, CopyOutcome::kCopied},
                                     {4, CopyOutcome::kSameFile}}));
}

// Nothing of a batch shows before its commit, and no job is reported before
// a sync covers it; afterwards every copy holds its target's place.
TEST_P(FileSystemContract, ABatchShowsItsCopiesOnlyFromItsCommitOn) {
  Write(At(u"a"), "new a");
  Write(At(u"x"), "old x");
  std::vector<size_t> reported;
  auto batch = fs().BeginCopy([&](size_t job, const CopyReport&) { reported.push_back(job); });
  batch->Add(At(u"a"), At(u"x"));
  batch->Add(At(u"a"), At(u"y"));
  EXPECT_EQ(Read(At(u"x")), "old x");
  EXPECT_FALSE(fs().FileExists(At(u"y")));
  EXPECT_TRUE(reported.empty());
  batch->Commit();
  EXPECT_EQ(Read(At(u"x")), "new a");
  EXPECT_EQ(Read(At(u"y")), "new a");
  EXPECT_TRUE(batch->Finish());
  EXPECT_EQ(reported, (std::vector<size_t>{0, 1}));
}

// A job whose source a waiting job is about to create reads that copy,
// whether the copy makes a new file or replaces one.
TEST_P(FileSystemContract, ABatchJobReadsWhatAWaitingJobCreates) {
  Write(At(u"a"), "A");
  Write(At(u"b"), "B");
  std::vector<CopyReport> reports;
  {
    auto batch = BatchInto(reports);
    batch->Add(At(u"a"), At(u"n"));  // a new file
    batch->Add(At(u"n"), At(u"m"));  // reads it: sees A
    batch->Add(At(u"b"), At(u"n"));  // replaces it
    batch->Add(At(u"n"), At(u"o"));  // sees B
    EXPECT_TRUE(batch->Finish());
  }
  EXPECT_EQ(Read(At(u"n")), "B");
  EXPECT_EQ(Read(At(u"m")), "A");
  EXPECT_EQ(Read(At(u"o")), "B");
  ASSERT_EQ(reports.size(), 4u);
  for (const auto& report : reports) EXPECT_TRUE(report) << report.error.message();
}

// So does a job that reads it through a link, which names nothing until the
// waiting copy has its name: under any spelling, jobs take effect in order.
TEST_P(FileSystemContract, ABatchJobReadsWhatAWaitingJobCreatesThroughALink) {
  Write(At(u"a"), "A");
  if (!MakeLink(At(u"link"), At(u"n")) || !MakeLink(At(u"link2"), At(u"p")) ||
      !MakeLink(At(u"chain"), At(u"link2"))) {
    GTEST_SKIP() << "the system made no link here";
  }
  std::vector<CopyReport> reports;
  {
    auto batch = BatchInto(reports);
    batch->Add(At(u"a"), At(u"n"));      // a new file
    batch->Add(At(u"link"), At(u"m"));   // reads it through the link: sees A
    batch->Add(At(u"a"), At(u"p"));      // another new file
    batch->Add(At(u"chain"), At(u"o"));  // two links away from p: sees A
    EXPECT_TRUE(batch->Finish());
  }
  EXPECT_EQ(Read(At(u"m")), "A");
  EXPECT_EQ(Read(At(u"o")), "A");
  ASSERT_EQ(reports.size(), 4u);
  for (const auto& report : reports) EXPECT_TRUE(report) << report.error.message();
}

// Failing jobs among copies that wait are reported in their turn with the
// system's reason, and cost the others nothing.
TEST_P(FileSystemContract, ABatchReportsEachFailureInItsTurn) {
  Write(At(u"a"), "A");
  const CopyCase cases[] = {
      {"copied", At(u"a"), At(u"t1"), CopyOutcome::kCopied},
      {"missing folder", At(u"a"), JoinPath(At(u"no-dir"), u"x"), CopyOutcome::kTargetUnusable},
      {"copied", At(u"a"), At(u"t2"), CopyOutcome::kCopied},
      {"folder as source", dir_.Path(), At(u"t3"), CopyOutcome::kSourceUnusable},
      {"folder as target", At(u"a"), dir_.Path(), CopyOutcome::kTargetUnusable},
      {"copied", At(u"a"), At(u"t4"), CopyOutcome::kCopied},
  };
  std::vector<CopyReport> reports;
  {
    auto batch = BatchInto(reports);
    for (const auto& c : cases) batch->Add(c.source, c.target);
    EXPECT_TRUE(batch->Finish());
  }
  ASSERT_EQ(reports.size(), std::size(cases));
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].outcome, cases[i].outcome) << cases[i].label;
    EXPECT_EQ(static_cast<bool>(reports[i].error), !reports[i].ok()) << cases[i].label;
  }
  for (const auto* name : {u"t1", u"t2", u"t4"}) EXPECT_EQ(Read(At(name)), "A");
  EXPECT_FALSE(fs().FileExists(At(u"t3")));
}

TEST_P(FileSystemContract, ABatchDroppedBeforeItsCommitChangesNoTarget) {
  Write(At(u"a"), "new");
  Write(At(u"x"), "old");
  std::vector<CopyReport> reports;
  {
    auto batch = BatchInto(reports);
    batch->Add(At(u"a"), At(u"x"));
    batch->Add(At(u"a"), At(u"y"));
  }
  EXPECT_EQ(Read(At(u"x")), "old");
  EXPECT_FALSE(fs().FileExists(At(u"y")));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].outcome, CopyOutcome::kFailed);
  EXPECT_EQ(reports[0].error, std::errc::operation_canceled);
}

TEST_P(FileSystemContract, SameFileComparesIdentity) {
  Write(At(u"a"), "a");
  Write(At(u"b"), "a");
  EXPECT_TRUE(fs().SameFile(At(u"a"), At(u"a")));
  EXPECT_FALSE(fs().SameFile(At(u"a"), At(u"b")));
  EXPECT_FALSE(fs().SameFile(At(u"a"), At(u"missing")));
}

TEST_P(FileSystemContract, AppendNeverCreatesAndCreateTruncates) {
  EXPECT_EQ(fs().OpenAppend(At(u"log")), nullptr);
  EXPECT_FALSE(fs().FileExists(At(u"log")));
  Write(At(u"log"), "first\r\n");
  auto append = fs().OpenAppend(At(u"log"));
  ASSERT_NE(append, nullptr);
  EXPECT_TRUE(append->Write("second\r\n"));
  EXPECT_TRUE(append->Close());
  EXPECT_EQ(Read(At(u"log")), "first\r\nsecond\r\n");
  Write(At(u"log"), "");
  EXPECT_EQ(Read(At(u"log")), "");
}

TEST_P(FileSystemContract, OpeningWhatIsNoFileFails) {
  std::error_code error;
  EXPECT_EQ(fs().OpenRead(At(u"missing"), error), nullptr);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(fs().OpenAppend(At(u"missing"), error), nullptr);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(fs().CreateWrite(u""), nullptr);
  EXPECT_EQ(fs().CreateWrite(JoinPath(At(u"no-dir"), u"x")), nullptr);
}

// What a transaction over many files relies on: identities that follow a
// file through renames, the targets copies would write, staged copies that
// never take a name in use, renames and swaps, and the lock between runs.

TEST_P(FileSystemContract, AnIdentityFollowsItsFileThroughRenames) {
  Write(At(u"a"), "a");
  Write(At(u"b"), "b");
  const FileId a = Id(At(u"a"));
  EXPECT_EQ(Id(At(u"a")), a);  // asked again
  EXPECT_NE(Id(At(u"b")), a);
  ASSERT_TRUE(fs().RenameFile(At(u"a"), At(u"renamed")));
  EXPECT_EQ(Id(At(u"renamed")), a);
  ASSERT_TRUE(fs().ReplaceFile(At(u"renamed"), At(u"b")));
  EXPECT_EQ(Id(At(u"b")), a);
  // A copy is another file, even under the name of the one it replaced.
  ASSERT_TRUE(fs().CopyToNewFile(At(u"b"), At(u"copy")));
  EXPECT_NE(Id(At(u"copy")), a);
  FileId id;
  EXPECT_EQ(fs().IdentityOf(At(u"a"), &id).error(), std::errc::no_such_file_or_directory);
  if (MakeLink(At(u"link"), At(u"b"))) {
    EXPECT_NE(Id(At(u"link")), a);  // not followed
  }
}

TEST_P(FileSystemContract, ResolveTargetFindsTheFileACopyWouldWrite) {
  Write(At(u"file"), "f");
  ASSERT_TRUE(fs().ForceDirectories(At(u"folder")));
  const bool links = MakeLink(At(u"link"), At(u"file")) && MakeLink(At(u"chain"), At(u"link")) &&
                     MakeLink(At(u"dangling"), At(u"nothing")) &&
                     MakeLink(At(u"to-folder"), At(u"folder"), LinkTo::kFolder);
  struct Case {
    const char* label;
    std::u16string target;
    std::u16string resolved;  // empty: fails with error
    std::errc error;
    bool needs_links;
  };
  const std::errc none{};
  const Case cases[] = {
      {"a file", At(u"file"), At(u"file"), none, false},
      {"a new name", At(u"new"), At(u"new"), none, false},
      {"a link", At(u"link"), At(u"file"), none, true},
      {"a link to a link", At(u"chain"), At(u"file"), none, true},
      {"a link naming nothing", At(u"dangling"), u"", std::errc::no_such_file_or_directory, true},
      {"a link to a folder", At(u"to-folder"), u"", std::errc::is_a_directory, true},
      {"a folder", At(u"folder"), u"", std::errc::is_a_directory, false},
      {"a missing folder", JoinPath(At(u"no-dir"), u"x"), u"", std::errc::no_such_file_or_directory,
       false},
  };
  for (const auto& c : cases) {
    if (c.needs_links && !links) continue;
    std::u16string resolved = u"unchanged";
    const FileResult result = fs().ResolveTarget(c.target, &resolved);
    if (c.resolved.empty()) {
      EXPECT_EQ(result.error(), c.error) << c.label;
      EXPECT_EQ(resolved, u"unchanged") << c.label;
    } else if (c.needs_links) {
      // The system may spell the file another way (Windows: its final name).
      EXPECT_TRUE(result) << c.label << ": " << result.error().message();
      EXPECT_TRUE(fs().SameFile(resolved, c.resolved)) << c.label;
      EXPECT_FALSE(fs().IsLink(resolved)) << c.label;
    } else {
      EXPECT_TRUE(result) << c.label << ": " << result.error().message();
      // Windows gives the extended form of the same full name.
      EXPECT_TRUE(resolved == c.resolved || resolved == u"\\\\?\\" + c.resolved)
          << c.label << ": " << Utf16ToUtf8(resolved);
    }
  }
  EXPECT_FALSE(fs().FileExists(At(u"new")));
  EXPECT_FALSE(fs().FileExists(At(u"nothing")));
  if (!links) GTEST_SKIP() << "the system made no links here: only the cases without links ran";
}

// One entry under every spelling of it gives one folder and leaf; another
// entry, even of the same name in another folder, does not.
TEST_P(FileSystemContract, FindTargetEntryTellsOneEntryUnderEverySpelling) {
  ASSERT_TRUE(fs().ForceDirectories(At(u"real")));
  ASSERT_TRUE(fs().ForceDirectories(At(u"other")));
  Write(JoinPath(At(u"real"), u"file"), "f");
  const bool links = MakeLink(At(u"lnk"), At(u"real"), LinkTo::kFolder) &&
                     MakeLink(At(u"to-file"), JoinPath(At(u"real"), u"file"));
  Write(At(u"Probe"), "p");
  const bool folds_case = fs().FileExists(At(u"PROBE"));
  const auto entry = [this](const std::u16string& name) {
    TargetEntry found;
    EXPECT_TRUE(fs().FindTargetEntry(name, &found)) << Utf16ToUtf8(name);
    return found;
  };
  const auto same = [](const TargetEntry& a, const TargetEntry& b) {
    return a.folder == b.folder && a.leaf == b.leaf;
  };
  const TargetEntry file = entry(JoinPath(At(u"real"), u"file"));
  EXPECT_TRUE(file.exists);
  EXPECT_EQ(file.id, Id(JoinPath(At(u"real"), u"file")));
  const TargetEntry fresh = entry(JoinPath(At(u"real"), u"new"));
  EXPECT_FALSE(fresh.exists);
  EXPECT_FALSE(same(file, fresh));
  EXPECT_FALSE(same(fresh, entry(JoinPath(At(u"other"), u"new"))));
  if (links) {
    EXPECT_TRUE(same(file, entry(JoinPath(At(u"lnk"), u"file"))));
    EXPECT_TRUE(same(file, entry(At(u"to-file"))));
    EXPECT_TRUE(same(fresh, entry(JoinPath(At(u"lnk"), u"new"))));
  }
  if (folds_case) {
    EXPECT_TRUE(same(file, entry(JoinPath(At(u"real"), u"FILE"))));
    EXPECT_TRUE(same(fresh, entry(JoinPath(At(u"real"), u"New"))));
  }
  TargetEntry unchanged;
  EXPECT_EQ(fs().FindTargetEntry(JoinPath(At(u"gone"), u"x"), &unchanged).error(),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(fs().FindTargetEntry(At(u"real"), &unchanged).error(), std::errc::is_a_directory);
}

TEST_P(FileSystemContract, StageCopyTakesOnlyAFreeName) {
  Write(At(u"src"), "new");
  Write(At(u"target"), "old");
  const CopyReport staged = fs().StageCopy(At(u"src"), At(u"stage"), At(u"target"));
  EXPECT_EQ(staged.outcome, CopyOutcome::kCopied) << staged.error.message();
  EXPECT_EQ(Read(At(u"stage")), "new");
  EXPECT_EQ(Read(At(u"target")), "old");
  EXPECT_EQ(Read(At(u"src")), "new");
  EXPECT_TRUE(fs().StageCopy(At(u"src"), At(u"no-like"), u""));
  EXPECT_TRUE(fs().StageCopy(At(u"src"), At(u"missing-like"), At(u"missing")));
  EXPECT_EQ(Read(At(u"missing-like")), "new");
  EXPECT_FALSE(fs().FileExists(At(u"missing")));

  // Whatever holds the name stays as it is; a link there is not followed.
  const bool links = MakeLink(At(u"link-to-nothing"), At(u"victim")) &&
                     MakeLink(At(u"link-to-target"), At(u"target"));
  ASSERT_TRUE(fs().ForceDirectories(At(u"folder")));
  for (const char16_t* taken :
       {u"target", u"folder", u"stage", u"link-to-nothing", u"link-to-target"}) {
    if (!links && At(taken).find(u"link") != std::u16string::npos) continue;
    const CopyReport refused = fs().StageCopy(At(u"src"), At(taken), At(u"target"));
    EXPECT_EQ(refused.outcome, CopyOutcome::kTargetUnusable) << Utf16ToUtf8(taken);
    EXPECT_EQ(refused.error, std::errc::file_exists) << Utf16ToUtf8(taken);
  }
  EXPECT_EQ(Read(At(u"target")), "old");
  EXPECT_FALSE(fs().FileExists(At(u"victim")));
  EXPECT_TRUE(fs().DirExists(At(u"folder")));

  EXPECT_EQ(fs().StageCopy(At(u"missing"), At(u"s1"), u"").outcome, CopyOutcome::kSourceUnusable);
  EXPECT_EQ(fs().StageCopy(At(u"folder"), At(u"s2"), u"").outcome, CopyOutcome::kSourceUnusable);
  EXPECT_EQ(fs().StageCopy(At(u"src"), JoinPath(At(u"no-dir"), u"s3"), u"").outcome,
            CopyOutcome::kTargetUnusable);
  EXPECT_FALSE(fs().FileExists(At(u"s1")));
  EXPECT_FALSE(fs().FileExists(At(u"s2")));
}

TEST_P(FileSystemContract, RenameFileReplacesFilesAndLinksButNoFolder) {
  Write(At(u"a"), "a");
  Write(At(u"b"), "b");
  ASSERT_TRUE(fs().RenameFile(At(u"a"), At(u"b")));
  EXPECT_EQ(Read(At(u"b")), "a");
  EXPECT_FALSE(fs().FileExists(At(u"a")));
  ASSERT_TRUE(fs().RenameFile(At(u"b"), At(u"fresh")));  // to a free name
  EXPECT_EQ(Read(At(u"fresh")), "a");

  ASSERT_TRUE(fs().ForceDirectories(At(u"folder")));
  EXPECT_EQ(fs().RenameFile(At(u"fresh"), At(u"folder")).error(), std::errc::is_a_directory);
  EXPECT_EQ(Read(At(u"fresh")), "a");
  EXPECT_TRUE(fs().DirExists(At(u"folder")));
  EXPECT_FALSE(fs().RenameFile(At(u"folder"), At(u"moved")));  // a folder is never moved
  EXPECT_TRUE(fs().DirExists(At(u"folder")));
  EXPECT_EQ(fs().RenameFile(At(u"missing"), At(u"fresh")).error(),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(Read(At(u"fresh")), "a");

  Write(At(u"kept"), "kept");
  if (MakeLink(At(u"link"), At(u"kept"))) {
    ASSERT_TRUE(fs().RenameFile(At(u"fresh"), At(u"link")));
    EXPECT_FALSE(fs().IsLink(At(u"link")));  // the link itself was replaced
    EXPECT_EQ(Read(At(u"link")), "a");
    EXPECT_EQ(Read(At(u"kept")), "kept");
  }
}

TEST_P(FileSystemContract, ExchangeFilesSwapsInOneStepOrChangesNothing) {
  Write(At(u"a"), "a");
  Write(At(u"b"), "b");
  const FileId a = Id(At(u"a"));
  const FileResult swapped = fs().ExchangeFiles(At(u"a"), At(u"b"));
  if (swapped) {
    EXPECT_EQ(Read(At(u"a")), "b");
    EXPECT_EQ(Read(At(u"b")), "a");
    EXPECT_EQ(Id(At(u"b")), a);
  } else {
    EXPECT_TRUE(swapped.error() == std::errc::function_not_supported ||
                swapped.error() == std::errc::operation_not_supported)
        << swapped.error().message();
    EXPECT_EQ(Read(At(u"a")), "a");
    EXPECT_EQ(Read(At(u"b")), "b");
  }
  ASSERT_TRUE(fs().ForceDirectories(At(u"folder")));
  EXPECT_FALSE(fs().ExchangeFiles(At(u"a"), At(u"folder")));
  EXPECT_FALSE(fs().ExchangeFiles(At(u"a"), At(u"missing")));
  EXPECT_TRUE(fs().FileExists(At(u"a")));
  EXPECT_TRUE(fs().DirExists(At(u"folder")));
  EXPECT_FALSE(fs().FileExists(At(u"missing")));
  if (!GetParam().real) {  // the fake's other route
    fake()->SetExchangeSupported(false);
    EXPECT_EQ(fs().ExchangeFiles(At(u"a"), At(u"b")).error(), std::errc::function_not_supported);
    EXPECT_EQ(Read(At(u"a")), "b");
  }
}

// Placing a staged copy never replaces what took a free name meanwhile,
// whatever it is; a swap is a swap or nothing.
TEST_P(FileSystemContract, PlaceStagedTakesOnlyAFreeNameOrSwaps) {
  Write(At(u"stage"), "new");
  Write(At(u"taken"), "someone's");
  ASSERT_TRUE(fs().ForceDirectories(At(u"folder")));
  for (const char16_t* taken : {u"taken", u"folder"}) {
    EXPECT_EQ(fs().PlaceStaged(At(u"stage"), At(taken), FileSystem::Placing::kOntoFreeName).error(),
              std::errc::file_exists)
        << Utf16ToUtf8(taken);
  }
  EXPECT_EQ(Read(At(u"taken")), "someone's");
  EXPECT_TRUE(fs().DirExists(At(u"folder")));
  Write(At(u"kept"), "kept");
  if (MakeLink(At(u"link"), At(u"kept"))) {  // a link is taken too, not followed
    EXPECT_EQ(
        fs().PlaceStaged(At(u"stage"), At(u"link"), FileSystem::Placing::kOntoFreeName).error(),
        std::errc::file_exists);
    EXPECT_EQ(Read(At(u"kept")), "kept");
  }
  EXPECT_EQ(Read(At(u"stage")), "new");

  const FileId staged = Id(At(u"stage"));
  ASSERT_TRUE(fs().PlaceStaged(At(u"stage"), At(u"target"), FileSystem::Placing::kOntoFreeName));
  EXPECT_EQ(Read(At(u"target")), "new");
  EXPECT_EQ(Id(At(u"target")), staged);
  EXPECT_FALSE(fs().FileExists(At(u"stage")));

  Write(At(u"stage"), "newer");
  const FileResult swapped =
      fs().PlaceStaged(At(u"stage"), At(u"target"), FileSystem::Placing::kSwapWithOld);
  if (swapped) {
    EXPECT_EQ(Read(At(u"target")), "newer");
    EXPECT_EQ(Read(At(u"stage")), "new");
  } else {
    EXPECT_TRUE(swapped.error() == std::errc::function_not_supported ||
                swapped.error() == std::errc::operation_not_supported)
        << swapped.error().message();
    EXPECT_EQ(Read(At(u"target")), "new");
    EXPECT_EQ(Read(At(u"stage")), "newer");
  }
}

// A second name is the same file: replacing one name keeps the file under
// the other. The name must be free, and only a regular file gets one.
TEST_P(FileSystemContract, LinkFileGivesAFileASecondNameOnly) {
  Write(At(u"a"), "a");
  Write(At(u"taken"), "taken");
  const FileId a = Id(At(u"a"));
  const FileResult linked = fs().LinkFile(At(u"a"), At(u"second"));
  if (!linked)
    GTEST_SKIP() << "this file system keeps one name per file: " << linked.error().message();
  EXPECT_EQ(Id(At(u"second")), a);
  Write(At(u"new"), "new");
  ASSERT_TRUE(fs().RenameFile(At(u"new"), At(u"a")));
  EXPECT_EQ(Read(At(u"a")), "new");
  EXPECT_EQ(Read(At(u"second")), "a");
  EXPECT_EQ(Id(At(u"second")), a);

  EXPECT_EQ(fs().LinkFile(At(u"second"), At(u"taken")).error(), std::errc::file_exists);
  EXPECT_EQ(Read(At(u"taken")), "taken");
  EXPECT_EQ(fs().LinkFile(At(u"missing"), At(u"other")).error(),
            std::errc::no_such_file_or_directory);
  ASSERT_TRUE(fs().ForceDirectories(At(u"folder")));
  EXPECT_EQ(fs().LinkFile(At(u"folder"), At(u"other")).error(), std::errc::is_a_directory);
  EXPECT_FALSE(fs().FileExists(At(u"other")));
  if (MakeLink(At(u"link"), At(u"taken"))) {
    EXPECT_FALSE(fs().LinkFile(At(u"link"), At(u"other")));  // a link is not followed
    EXPECT_FALSE(fs().FileExists(At(u"other")));
  }
  if (!GetParam().real) {  // a file system of one name per file
    fake()->SetLinksSupported(false);
    EXPECT_FALSE(fs().LinkFile(At(u"a"), At(u"other")));
    EXPECT_FALSE(fs().FileExists(At(u"other")));
  }
}

TEST_P(FileSystemContract, SyncNamesNeedsOnlyTheFolder) {
  Write(At(u"a"), "a");
  EXPECT_TRUE(fs().SyncNames(At(u"a")));
  ASSERT_TRUE(fs().DeleteFile(At(u"a")));
  EXPECT_TRUE(fs().SyncNames(At(u"a")));  // a deletion is made durable too
  EXPECT_EQ(fs().SyncNames(JoinPath(At(u"no-dir"), u"x")).error(),
            std::errc::no_such_file_or_directory);
}

// A copy staged without a name is in no folder until it is placed, takes
// only a free name (whatever has the name, even a link naming nothing, is
// left as it is), has there the identity it was given, and leaves nothing
// when it is dropped unplaced. Where the system has no such files
// (Windows) it is refused with nothing made: the caller stages by name.
TEST_P(FileSystemContract, AnUnnamedCopyTakesOnlyAFreeNameAndLeavesNothingWhenDropped) {
  if (!GetParam().real) fake()->SetUnnamedCopies(true);
  Write(At(u"src"), "new");
  Write(At(u"taken"), "theirs");
  ASSERT_TRUE(fs().ForceDirectories(At(u"folder")));
  const bool links = MakeLink(At(u"link-to-nothing"), At(u"victim"));
  const auto names = [&] {
    std::vector<std::u16string> leaves;
    EXPECT_TRUE(fs().ListNames(At(u""), u"", &leaves));
    std::sort(leaves.begin(), leaves.end());
    return leaves;
  };
  const std::vector<std::u16string> before = names();
  std::unique_ptr<UnnamedCopy> copy;
  const CopyReport staged = fs().StageUnnamed(At(u"src"), At(u"target"), u"", &copy);
  if (staged.error == std::errc::function_not_supported) {
    EXPECT_FALSE(copy);
    EXPECT_EQ(names(), before);
    return;
  }
  ASSERT_TRUE(staged) << staged.error.message();
  ASSERT_TRUE(copy);
  EXPECT_EQ(names(), before);
  for (const char16_t* taken : {u"taken", u"folder", u"link-to-nothing"}) {
    if (!links && std::u16string_view(taken) == u"link-to-nothing") continue;
    EXPECT_EQ(copy->Place(At(taken)).error(), std::errc::file_exists) << Utf16ToUtf8(taken);
  }
  EXPECT_EQ(Read(At(u"taken")), "theirs");
  EXPECT_TRUE(fs().DirExists(At(u"folder")));
  EXPECT_FALSE(fs().FileExists(At(u"victim")));
  EXPECT_EQ(names(), before);

  ASSERT_TRUE(copy->Place(At(u"target")));
  EXPECT_EQ(Read(At(u"target")), "new");
  FileId placed;
  ASSERT_TRUE(fs().IdentityOf(At(u"target"), &placed));
  EXPECT_EQ(placed, copy->Id());
  EXPECT_EQ(copy->Place(At(u"again")).error(), std::errc::invalid_argument);

  std::unique_ptr<UnnamedCopy> dropped;
  ASSERT_TRUE(fs().StageUnnamed(At(u"src"), At(u"never"), u"", &dropped));
  dropped.reset();
  std::vector<std::u16string> after = before;
  after.push_back(u"target");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(names(), after);
  EXPECT_EQ(fs().StageUnnamed(At(u"missing"), At(u"t2"), u"", &dropped).outcome,
            CopyOutcome::kSourceUnusable);
  EXPECT_FALSE(dropped);
}

TEST_P(FileSystemContract, ListNamesGivesTheNamesThatStartSo) {
  Write(At(u".fp-1.new"), "a");
  Write(At(u".fp-2.new"), "b");
  Write(At(u"other.fp-3"), "c");
  ASSERT_TRUE(fs().ForceDirectories(At(u".fp-folder")));
  const std::u16string folder = At(u"");  // with its final separator
  std::vector<std::u16string> leaves;
  ASSERT_TRUE(fs().ListNames(folder, u".fp-", &leaves));
  std::sort(leaves.begin(), leaves.end());
  EXPECT_EQ(leaves, (std::vector<std::u16string>{u".fp-1.new", u".fp-2.new", u".fp-folder"}));
  leaves.clear();
  ASSERT_TRUE(fs().ListNames(folder, u".fp-9", &leaves));
  EXPECT_TRUE(leaves.empty());
  EXPECT_EQ(fs().ListNames(At(u"no-dir") + PathDelimiters()[0], u"", &leaves).error(),
            std::errc::no_such_file_or_directory);
}

TEST_P(FileSystemContract, ALockIsHeldOnceUntilItsObjectGoes) {
  std::error_code error;
  auto first = fs().TryLock(At(u"run.lock"), error);
  ASSERT_NE(first, nullptr) << error.message();
  EXPECT_TRUE(fs().FileExists(At(u"run.lock")));  // made when missing
  EXPECT_EQ(fs().TryLock(At(u"run.lock"), error), nullptr);
  EXPECT_EQ(error, std::errc::resource_unavailable_try_again);
  first.reset();
  auto again = fs().TryLock(At(u"run.lock"), error);
  EXPECT_NE(again, nullptr) << error.message();
  EXPECT_FALSE(error);

  Write(At(u"kept.lock"), "content");
  EXPECT_NE(fs().TryLock(At(u"kept.lock"), error), nullptr);
  EXPECT_EQ(Read(At(u"kept.lock")), "content");
  EXPECT_EQ(fs().TryLock(JoinPath(At(u"no-dir"), u"x.lock"), error), nullptr);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

INSTANTIATE_TEST_SUITE_P(
    Backends, FileSystemContract,
    ::testing::Values(Backend{"Real", nullptr, true},
                      Backend{"Memory", [] { return std::make_unique<test::MemoryFileSystem>(); },
                              false}),
    [](const auto& case_info) { return std::string(case_info.param.label); });

// The fake's fault points for a transaction's steps: each fails its step
// with nothing changed, so the logic's tests can fail every step in turn.
TEST(MemoryFileSystemFaults, EachTransactionStepCanBeMadeToFail) {
  using Op = test::MemoryFileSystem::Op;
  struct Case {
    const char* label;
    Op op;
    std::function<std::error_code(FileSystem&)> step;
  };
  const Case cases[] = {
      {"identity", Op::kIdentity,
       [](FileSystem& fs) {
         FileId id;
         return fs.IdentityOf(u"d/a", &id).error();
       }},
      {"resolve", Op::kResolve,
       [](FileSystem& fs) {
         std::u16string resolved;
         return fs.ResolveTarget(u"d/a", &resolved).error();
       }},
      {"stage", Op::kStage,
       [](FileSystem& fs) { return fs.StageCopy(u"d/a", u"d/stage", u"d/b").error; }},
      {"rename", Op::kRename, [](FileSystem& fs) { return fs.RenameFile(u"d/a", u"d/b").error(); }},
      {"exchange", Op::kExchange,
       [](FileSystem& fs) { return fs.ExchangeFiles(u"d/a", u"d/b").error(); }},
      {"link", Op::kLink, [](FileSystem& fs) { return fs.LinkFile(u"d/a", u"d/c").error(); }},
      {"sync names", Op::kSyncNames, [](FileSystem& fs) { return fs.SyncNames(u"d/a").error(); }},
      {"lock", Op::kLock,
       [](FileSystem& fs) {
         std::error_code error;
         return fs.TryLock(u"d/lock", error) ? std::error_code() : error;
       }},
  };
  for (const auto& c : cases) {
    test::MemoryFileSystem fs;
    fs.AddFile(u"d/a", "a");
    fs.AddFile(u"d/b", "b");
    EXPECT_FALSE(c.step(fs)) << c.label << " fails only when told";
    test::MemoryFileSystem failing;
    failing.AddFile(u"d/a", "a");
    failing.AddFile(u"d/b", "b");
    failing.Fail(c.op);
    EXPECT_TRUE(c.step(failing)) << c.label;
    EXPECT_EQ(failing.FileNames(), (std::vector<std::u16string>{u"d/a", u"d/b"})) << c.label;
    EXPECT_EQ(failing.Content(u"d/a"), "a") << c.label;
  }
  test::MemoryFileSystem fs;
  fs.AddFile(u"d/lock", "");
  fs.HoldLock(u"d/lock");
  std::error_code error;
  EXPECT_EQ(fs.TryLock(u"d/lock", error), nullptr);
  EXPECT_EQ(error, std::errc::resource_unavailable_try_again);
  fs.ReleaseLock(u"d/lock");
  EXPECT_NE(fs.TryLock(u"d/lock", error), nullptr);
}

// The fake keeps StageCopy's content off the disk until a SyncNames of the
// folder that holds it, wherever it was renamed to there; a power loss
// before that empties it, and nothing else.
TEST(MemoryFileSystemDurability, StagedContentIsOnDiskOnlyOnceItsFolderIsSynced) {
  const auto In = [](const std::u16string& folder, const std::u16string& leaf) {
    return folder + PathDelimiters()[0] + leaf;
  };
  test::MemoryFileSystem fs;
  fs.AddFile(In(u"d", u"a"), "a");
  fs.AddFile(In(u"e", u"old"), "old");
  ASSERT_TRUE(fs.StageCopy(In(u"d", u"a"), In(u"d", u"stage"), In(u"d", u"a")));
  ASSERT_TRUE(fs.StageCopy(In(u"d", u"a"), In(u"e", u"stage"), u""));
  ASSERT_TRUE(fs.RenameFile(In(u"e", u"stage"), In(u"e", u"target")));
  ASSERT_TRUE(fs.ExchangeFiles(In(u"d", u"stage"), In(u"d", u"a")));
  EXPECT_EQ(fs.UnsyncedContent(),
            (std::vector<std::u16string>{In(u"d", u"a"), In(u"e", u"target")}));
  ASSERT_TRUE(fs.SyncNames(In(u"e", u"x")));
  EXPECT_EQ(fs.UnsyncedContent(), std::vector<std::u16string>{In(u"d", u"a")});
  fs.LosePower();
  EXPECT_EQ(fs.Content(In(u"d", u"a")), "");  // the copy that never reached the disk
  EXPECT_EQ(fs.Content(In(u"d", u"stage")), "a");
  EXPECT_EQ(fs.Content(In(u"e", u"target")), "a");
  EXPECT_EQ(fs.Content(In(u"e", u"old")), "old");
  // Replaced or deleted, an unsynced copy is nothing to lose any more.
  ASSERT_TRUE(fs.StageCopy(In(u"e", u"old"), In(u"d", u"one"), u""));
  ASSERT_TRUE(fs.StageCopy(In(u"e", u"old"), In(u"d", u"two"), u""));
  ASSERT_TRUE(fs.RenameFile(In(u"e", u"old"), In(u"d", u"one")));
  ASSERT_TRUE(fs.DeleteFile(In(u"d", u"two")));
  EXPECT_EQ(fs.UnsyncedContent(), std::vector<std::u16string>());
}

// What only the real system can show: other spellings, directories as
// sources, links.
class RealFileSystemTest : public ::testing::Test {
 protected:
  FileSystem& fs = RealFileSystem();
  test::TempDir dir;
};

TEST_F(RealFileSystemTest, SameFileSeesThroughAnotherSpelling) {
  test::WriteFileBytes(dir / u"a", "a");
  EXPECT_TRUE(fs.SameFile(dir / u"a", JoinPath(JoinPath(dir.Path(), u"."), u"a")));
}

TEST_F(RealFileSystemTest, ADirectoryCannotBeReadOrCopied) {
  test::WriteFileBytes(dir / u"dst", "old");
  EXPECT_EQ(fs.OpenRead(dir.Path()), nullptr);
  EXPECT_FALSE(fs.CopyFile(dir.Path(), dir / u"dst"));
  EXPECT_EQ(test::ReadFileBytes(dir / u"dst"), "old");
}

TEST_F(RealFileSystemTest, CopyLeavesNoTemporaryBehind) {
  test::WriteFileBytes(dir / u"src", "data");
  EXPECT_TRUE(fs.CopyFile(dir / u"src", dir / u"dst"));
  EXPECT_FALSE(fs.CopyFile(dir / u"missing", dir / u"dst2"));
  std::vector<std::u16string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(dir.Path()))) {
    names.push_back(entry.path().filename().u16string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"dst", u"src"}));
}

TEST_F(RealFileSystemTest, ResolveTargetGivesAFullNameThatHoldsInAnotherFolder) {
  // A journal keeps resolved names, and the run that finishes it may work
  // in another folder, even one with folders of the same names.
  for (const char16_t* folder : {u"work", u"elsewhere"}) {
    ASSERT_TRUE(fs.ForceDirectories(JoinPath(dir / folder, u"sub")));
  }
  test::WriteFileBytes(JoinPath(dir / u"work", JoinPath(u"sub", u"file")), "file");
  test::WriteFileBytes(JoinPath(dir / u"elsewhere", JoinPath(u"sub", u"file")), "decoy");
  const std::filesystem::path before = std::filesystem::current_path();
  struct Restore {
    const std::filesystem::path& folder;
    ~Restore() { std::filesystem::current_path(folder); }
  } const restore{before};
  std::filesystem::current_path(std::filesystem::path(dir / u"work"));
  std::u16string file, fresh;
  ASSERT_TRUE(fs.ResolveTarget(JoinPath(u"sub", u"file"), &file));
  ASSERT_TRUE(fs.ResolveTarget(JoinPath(u"sub", u"new"), &fresh));
  std::filesystem::current_path(std::filesystem::path(dir / u"elsewhere"));
  EXPECT_EQ(test::ReadFileBytes(file), "file");
  test::WriteFileBytes(fresh, "new");
  EXPECT_EQ(test::ReadFileBytes(JoinPath(dir / u"work", JoinPath(u"sub", u"new"))), "new");
}

TEST_F(RealFileSystemTest, CopyCarriesTheModificationTime) {
  test::WriteFileBytes(dir / u"src", "data");
  const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  std::filesystem::last_write_time(std::filesystem::path(dir / u"src"), when);
  ASSERT_TRUE(fs.CopyFile(dir / u"src", dir / u"dst"));
  const auto copied = std::filesystem::last_write_time(std::filesystem::path(dir / u"dst"));
  EXPECT_LT(std::chrono::abs(copied - when), std::chrono::seconds(2));
}

}  // namespace
}  // namespace fp
