// The Windows benchmark's file work: its data, job lists and clearing up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The file work of the Windows benchmark: making its data, writing and
// reading job lists, and clearing up. Every failure ends the benchmark with
// a message (Fail): a figure measured on data that is not what it claims to
// be is worse than none.
namespace fp::bench {

// One copy of a job list.
struct Job {
  std::wstring source;
  std::wstring target;
};

// A job list as fileplacer reads it: the result file, then the jobs.
struct JobList {
  std::wstring result;
  std::vector<Job> jobs;
};

// Writes text to standard output or error: to a console as it is, to a
// file or pipe as UTF-8 (the table holds "×" and "≤").
void PrintOut(const std::wstring& text);
void PrintErr(const std::wstring& text);

// Prints what failed, with the system's last error, and ends the process.
[[noreturn]] void Fail(const std::wstring& what);

// Folder + "\" + name.
std::wstring Join(const std::wstring& folder, const std::wstring& name);

// Whether a file written is flushed (FlushFileBuffers) before it is closed.
enum class Flush { kNone, kToDisk };

// Makes the folder (its parent must exist); an existing one is fine.
void MakeFolder(const std::wstring& folder);

// Writes size bytes of pseudo-random content (different for every seed), so
// no file system can share or compress them; flushes the file when asked.
void WriteRandomFile(const std::wstring& name, std::uint64_t size, std::uint64_t seed, Flush flush);

// Flushes a file written before (FlushFileBuffers).
void FlushFile(const std::wstring& name);

// Writes the list in the system's ANSI code page with CR LF, as installers
// write it: the result file's name, then source and target of every job.
void WriteJobList(const std::wstring& name, const JobList& list);

// Reads a list written by WriteJobList (lines end at LF; a CR before it is
// dropped).
JobList ReadJobList(const std::wstring& name);

// Writes "OK" and CR LF into the result file, as fileplacer does; flushes it
// when asked.
bool WriteResult(const std::wstring& name, Flush flush);

// The size of a file, or -1 when there is none.
std::int64_t FileSize(const std::wstring& name);

// Deletes a file; a missing one is fine.
void RemoveFile(const std::wstring& name);

// Deletes a folder with everything in it; a missing one is fine.
void RemoveTree(const std::wstring& folder);

}  // namespace fp::bench
