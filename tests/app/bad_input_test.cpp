// End-to-end tests of careless or hostile input.

// Runs a copy of the built program on input a careless or hostile installer
// could hand it, and checks the promises that hold whatever the input: the
// run ends with exit code 0, every file it was not asked to change is as it
// was, and every file it was asked to write is either its old self or
// complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "base/unicode.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "tests/support/child_process.h"
#include "tests/support/program_copy.h"
#include "tests/support/temp_dir.h"

namespace fp {
namespace {

namespace fs = std::filesystem;
using test::Exists;
using test::ReadFileBytes;
using test::WriteFileBytes;

// A name as the system spells it. Names that are not valid Unicode (POSIX
// names of any bytes) are carried the way the program's own file services
// carry them, so they never go through a conversion that could refuse them.
fs::path Native(const std::u16string& name) {
  if constexpr (sizeof(fs::path::value_type) == 1) {
    return fs::path(Utf16ToUtf8(name));
  } else {
    return fs::path(std::wstring(name.begin(), name.end()));
  }
}

// What a folder holds: each entry's name under it, with a fingerprint of a
// file's content or a mark for a folder. Large files stay out of memory.
using Snapshot = std::map<fs::path, std::string>;

std::string Fingerprint(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  uint64_t hash = 14695981039346656037ull;
  uint64_t size = 0;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
    }
    size += static_cast<uint64_t>(in.gcount());
  }
  return std::to_string(size) + ":" + std::to_string(hash);
}

Snapshot Take(const fs::path& root) {
  Snapshot snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path name = entry.path().lexically_relative(root);
    snapshot[name] = entry.is_directory() ? "<folder>" : Fingerprint(entry.path());
  }
  return snapshot;
}

// A reproducible run of arbitrary bytes.
std::string Garbage(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string Repeat(std::string_view text, size_t times) {
  std::string result;
  result.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) result += text;
  return result;
}

// Bytes from a literal that may hold NULs.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

class Workspace : public test::ProgramCopy {
 public:
  Workspace() : ProgramCopy(u"FpBad") {}

  std::u16string At(std::u16string_view file) const { return dir / file; }
  std::u16string Settings() const { return At(name + u".ini"); }

  void Run(const std::vector<std::u16string>& args) {
    ChildOptions options;
    options.working_directory = dir.Path();
    options.environment.push_back({u"XDG_DATA_HOME", data.Path()});
    ASSERT_EQ(RunChild(exe, args, options), 0);
  }

  test::TempDir data;  // the local application-data folder, on Linux
};

// One case: the files to lay out, how to run, which files the run was asked
// to write (relative names, in the job list's bytes), and what must hold
// afterwards.
struct Case {
  const char* label;
  std::function<void(Workspace&)> prepare;
  std::function<std::vector<std::u16string>(Workspace&)> args;
  std::vector<std::string> asked;
  std::function<void(Workspace&)> check;
};

std::vector<std::u16string> List(Workspace& t) { return {t.At(u"list")}; }

// The job list's bytes: the result file, then source and target lines.
void WriteList(Workspace& t, const std::string& bytes) { WriteFileBytes(t.At(u"list"), bytes); }

void ExpectOk(Workspace& t) { EXPECT_EQ(ReadFileBytes(t.At(u"result")), "OK\r\n"); }

// "src" was copied to "dst": the list was worked through to its end.
void ExpectCopied(Workspace& t) {
  ExpectOk(t);
  EXPECT_EQ(ReadFileBytes(t.At(u"dst")), "source data");
}

// Under Wine each failing job costs round trips to the Wine server, so the
// Windows build gets a tenth of the lines; the reading is the same.
constexpr bool kSlowFileCalls = sizeof(fs::path::value_type) != 1;

std::vector<Case> Cases() {
  const auto prepare_source = [](Workspace& t) { WriteFileBytes(t.At(u"src"), "source data"); };
  return {
      {"binary garbage as job list",
       [&](Workspace& t) {
         prepare_source(t);
         WriteList(t, "result\n" + Garbage(size_t{256} * 1024, 1) + "\nsrc\ndst\n");
       },
       List,
       {"result", "dst"},
       [](Workspace& t) {
         ExpectOk(t);
         // Whether "src" pairs with the garbage's last line or with "dst"
         // depends on how many lines the garbage holds.
         if (Exists(t.At(u"dst"))) {
           EXPECT_EQ(ReadFileBytes(t.At(u"dst")), "source data");
         }
       }},
      {"binary garbage as settings file",
       [&](Workspace& t) {
         prepare_source(t);
         WriteFileBytes(t.Settings(), Garbage(size_t{256} * 1024, 2));
         WriteList(t, "result\nsrc\ndst\n");
       },
       List,
       {"result", "dst"},
       ExpectCopied},
      {"a settings file that is a folder",
       [&](Workspace& t) {
         prepare_source(t);
         ASSERT_TRUE(RealFileSystem().ForceDirectories(t.Settings()));
         WriteList(t, "result\nsrc\ndst\n");
       },
       List,
       {"result", "dst"},
       ExpectCopied},
      {"a million short lines",
       [&](Workspace& t) {
         prepare_source(t);
         WriteList(t,
                   "result\n" + Repeat("no\nne\n", kSlowFileCalls ? 50000 : 500000) + "src\ndst\n");
       },
       List,
       {"result", "dst"},
       ExpectCopied},
      {"a 100 MB line",
       [&](Workspace& t) {
         prepare_source(t);
         // The length is the case: far longer than any name.
         const std::string line(100'000'000, 'x');  // NOLINT(bugprone-string-constructor)
         WriteList(t, "result\n" + line + "\nnever\nsrc\ndst\n");
       },
       List,
       {"result", "dst"},
       ExpectCopied},
      {"names with control characters",
       [&](Workspace& t) {
         prepare_source(t);
         WriteFileBytes(t.At(u"keep"), "kept");
         // A NUL would cut the name short in every system call: such a line
         // names no file, so "keep" must not be hit.
         WriteList(t, Bytes("result\nsrc\nkeep\0junk\nsrc\nc\x01\x1B\x7F\t\nsrc\r\nd\rst\n"));
       },
       List,
       {"result", "c\x01\x1B\x7F\t", "dst"},
       [](Workspace& t) {
         ExpectOk(t);
         EXPECT_EQ(ReadFileBytes(t.At(u"keep")), "kept");
         // Where the system takes control characters in names, the copy is
         // there; a CR inside a line is dropped, so "d\rst" is "dst".
         EXPECT_EQ(ReadFileBytes(t.At(u"dst")), "source data");
       }},
      {"lone surrogates and invalid UTF-8 in names",
       [&](Workspace& t) {
         WriteFileBytes(t.At(DecodeText("s\xED\xA0\x80\xFF")), "odd source");
         WriteList(t, "result\ns\xED\xA0\x80\xFF\nt\xC3\x28\xFE\n");
       },
       List,
       {"result", "t\xC3\x28\xFE"},
       [](Workspace& t) {
         ExpectOk(t);
         // The names reach the file system byte for byte (POSIX), or as the
         // code page reads them (Windows): either way the copy is made.
         EXPECT_EQ(ReadFileBytes(t.At(DecodeText("t\xC3\x28\xFE"))), "odd source");
       }},
      {"a list that names itself as a target",
       [&](Workspace& t) {
         prepare_source(t);
         WriteList(t, "result\nsrc\n" + EncodeText(t.At(u"list")) + "\nsrc\ndst\n");
       },
       List,
       {"result", "list", "dst"},
       [](Workspace& t) {
         // The list is read to its end either way; it is replaced whole where
         // the system lets a file open for reading be replaced.
         ExpectCopied(t);
         const std::string list = ReadFileBytes(t.At(u"list"));
         EXPECT_TRUE(list == "source data" || list.rfind("result\nsrc\n", 0) == 0) << list;
       }},
      {"a list that names the result file as a target",
       [&](Workspace& t) {
         prepare_source(t);
         WriteList(t, "result\nsrc\nresult\nsrc\ndst\n");
       },
       List,
       {"result", "dst"},
       ExpectCopied},
      {"a result name that is a folder",
       [&](Workspace& t) {
         prepare_source(t);
         ASSERT_TRUE(RealFileSystem().ForceDirectories(t.At(u"folder")));
         WriteFileBytes(test::JoinPath(t.At(u"folder"), u"inside"), "inside");
         WriteList(t, "folder\nsrc\ndst\n");
       },
       List,
       {"dst"},
       [](Workspace& t) {
         EXPECT_EQ(ReadFileBytes(t.At(u"dst")), "source data");
         EXPECT_EQ(ReadFileBytes(test::JoinPath(t.At(u"folder"), u"inside")), "inside");
       }},
      {"garbage on the command line",
       [&](Workspace& t) { prepare_source(t); },
       [](Workspace& t) {
         // A source that cannot exist; on Windows its blanks and quotes may
         // split it into more arguments, which touch nothing either.
         std::string garbage = Garbage(100, 3);
         for (auto& byte : garbage) byte = byte == '\0' ? 'z' : byte;
         return std::vector<std::u16string>{u"missing-" + DecodeText(garbage), t.At(u"src")};
       },
       {},
       [](Workspace&) {}},
  };
}

TEST(BadInput, EndsWithZeroAndTouchesOnlyWhatItWasAskedTo) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.label);
    Workspace t;
    c.prepare(t);
    const fs::path root = Native(t.dir.Path());
    const Snapshot before = Take(root);
    t.Run(c.args(t));
    const Snapshot after = Take(root);

    std::set<fs::path> asked;
    for (const auto& file : c.asked) asked.insert(Native(DecodeText(file)));
    for (const auto& [file, fingerprint] : before) {
      if (asked.count(file)) continue;
      const auto now = after.find(file);
      EXPECT_TRUE(now != after.end()) << "lost: " << file;
      if (now != after.end()) {
        EXPECT_EQ(now->second, fingerprint) << "changed: " << file;
      }
    }
    for (const auto& [file, fingerprint] : after) {
      EXPECT_TRUE(before.count(file) || asked.count(file)) << "appeared: " << file;
    }
    c.check(t);
  }
}

}  // namespace
}  // namespace fp
