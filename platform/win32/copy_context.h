// What the Win32 copies of one run share: buffer, volumes, a closing thread.
#pragma once

// What the Win32 copies of one run share: the copy buffer, what is known of
// each volume they write to, and a thread that closes finished files.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/win32/prelude.h"
#include "platform/win32/unique_handle.h"

namespace fp::win32 {

// A volume the copies write to, looked up once per run.
struct Volume {
  // Keeps ACLs (FILE_PERSISTENT_ACLS): only then is a target's DACL carried.
  bool acls = false;
  // NTFS: every change of a name goes into the volume's log in the order
  // made, and flushing a file writes the log out up to that file's last
  // change, so one flush after a run of renames covers all of them.
  bool journaled = false;
  // The volume itself, opened for writing where the process may (it needs
  // administrator rights): one flush of it puts every open file of the
  // volume on disk. Empty where it cannot be had or its flush failed once.
  UniqueHandle handle;
};

// Where finished files are closed: at once, or on a thread of their own.
enum class Closing { kAtOnce, kInBackground };

// Closes handles on a thread of its own, so the copying thread does not wait
// while the system (or a virus scanner, which does its work when a written
// file is closed) finishes with a file. Where no thread can be started, it
// closes at once. Never throws; the thread is joined when it goes.
class HandleCloser {
 public:
  explicit HandleCloser(Closing closing) : background_(closing == Closing::kInBackground) {}
  ~HandleCloser() { Join(); }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;

  void Close(UniqueHandle handle) noexcept;
  // Returns once every handle given so far is closed.
  void Drain() noexcept;
  // Closes every handle given so far and ends the thread; a later Close
  // starts another.
  void Join() noexcept;

 private:
  void Work() noexcept;

  bool background_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<HANDLE> queue_;
  bool closing_ = false;  // the worker holds handles taken off the queue
  bool stop_ = false;
  std::thread worker_;
};

// Flushes every handle (FlushFileBuffers), several at a time from a small
// pool of threads, so the file system and the device see the requests
// together and may merge them; gives each one's result in the same order.
std::vector<std::error_code> FlushTogether(const std::vector<HANDLE>& handles);

class CopyContext {
 public:
  // Large enough that a copy costs few calls, small enough for any machine.
  static constexpr DWORD kBufferSize = 1 << 20;

  explicit CopyContext(Closing closing) : closer_(closing) {}

  // The copy buffer, allocated on first use and kept for the run.
  char* Buffer();
  // A buffer for a security descriptor, kept for the run.
  std::vector<char>& SecurityBuffer() { return security_; }
  // The volume holding folder (a system name with its closing "\").
  Volume& VolumeOf(const std::u16string& folder);
  // The final name of folder (a system name with its closing "\"), links
  // resolved, with its closing "\"; folder itself where the system cannot
  // tell. Looked up once per run, so a folder renamed meanwhile keeps its
  // old answer: for telling which jobs may touch one file, where a wrong
  // answer only makes a batch commit early or (for a folder renamed under
  // a running batch) late.
  const std::u16string& FinalFolder(const std::u16string& folder);
  HandleCloser& Closer() { return closer_; }
  // Who hears of the content the copies write (FileSystem::CopyProgress);
  // null: nobody.
  void ReportCopyProgress(CopyProgress* progress) { progress_ = progress; }
  CopyProgress* Progress() const { return progress_; }

 private:
  CopyProgress* progress_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  std::vector<char> security_;
  std::map<std::u16string, Volume*> folders_;
  std::map<std::u16string, std::u16string> final_folders_;
  std::map<std::u16string, std::unique_ptr<Volume>> volumes_;  // by the volume's root
  HandleCloser closer_;                                        // last: joined before the rest goes
};

}  // namespace fp::win32
