// What the Win32 copies of one run share.

#include "platform/win32/copy_context.h"

#include <algorithm>
#include <atomic>

#include "platform/win32/file_facts.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide_text.h"

namespace fp::win32 {
namespace {

// Flushes wait on the device, not the processor: a few at once let it
// merge them, and more would only queue behind them.
constexpr size_t kFlushThreads = 4;

// The handles gathered before the closing thread is woken: waking it costs
// more than a close under Wine, so it closes a few dozen at a time.
constexpr size_t kHandOff = 32;

// Bounds what a run remembers of the folders it wrote to.
constexpr size_t kMaxFolders = 1024;

// The volume whose root (as GetVolumePathNameW gives it, "\\?\C:\" or a
// mount point) is root, opened so that it can be flushed; empty where the
// process may not (only an administrator may), or where it is no local
// volume.
UniqueHandle OpenVolume(const std::u16string& root) {
  std::u16string device;
  if (root.size() == 7 && root.starts_with(u"\\\\?\\") && root[5] == u':') {
    device = u"\\\\.\\" + root.substr(4, 2);  // "\\.\C:"
  } else {
    wchar_t name[64];
    if (!GetVolumeNameForVolumeMountPointW(W(root), name, 64)) return {};
    device = FromW(name);  // "\\?\Volume{...}\": the volume itself without the "\"
    if (device.ends_with(u'\\')) device.pop_back();
  }
  return UniqueHandle(CreateFileW(W(device), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
}

}  // namespace

void HandleCloser::Join() noexcept {
  try {
    {
      const std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    const std::lock_guard<std::mutex> guard(lock_);
    stop_ = false;
  } catch (...) {
    // Only a broken mutex or thread throws; the queue may still be the
    // worker's then, and its handles go with the process.
    return;
  }
  // What no worker took (none was started, or it could not be).
  for (HANDLE handle : queue_) CloseHandle(handle);
  queue_.clear();
}

void HandleCloser::Close(UniqueHandle handle) noexcept {
  if (!handle || !background_) return;  // closes as it goes
  try {
    bool wake = false;
    {
      const std::lock_guard<std::mutex> guard(lock_);
      if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
      queue_.push_back(handle.Get());
      handle.Release();
      wake = queue_.size() >= kHandOff;
    }
    if (wake) wake_.notify_one();
  } catch (...) {
    // No thread, or no memory: this and every later handle is closed at once.
    background_ = false;
  }
}

void HandleCloser::Drain() noexcept {
  try {
    wake_.notify_one();
    std::unique_lock<std::mutex> guard(lock_);
    idle_.wait(guard, [this] { return queue_.empty() && !closing_; });
  } catch (...) {
    // Only a broken mutex throws; then nothing waits.
  }
}

void HandleCloser::Work() noexcept {
  try {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      wake_.wait(guard, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::vector<HANDLE> taken;
      taken.swap(queue_);
      closing_ = true;
      guard.unlock();
      for (HANDLE handle : taken) CloseHandle(handle);
      guard.lock();
      closing_ = false;
      idle_.notify_all();
    }
  } catch (...) {
    // Only a broken mutex throws; the destructor closes what is left.
  }
}

std::vector<std::error_code> FlushTogether(const std::vector<HANDLE>& handles) {
  std::vector<std::error_code> results(handles.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next++) < handles.size();) {
      if (!FlushFileBuffers(handles[i])) results[i] = LastError();
    }
  };
  std::vector<std::thread> helpers;
  const size_t wanted = std::min(kFlushThreads, handles.size());
  try {
    helpers.reserve(wanted);
    while (helpers.size() + 1 < wanted) helpers.emplace_back(work);
  } catch (...) {
    // Fewer threads: this one does the rest.
  }
  work();
  for (auto& helper : helpers) helper.join();
  return results;
}

char* CopyContext::Buffer() {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
  return buffer_.get();
}

const std::u16string& CopyContext::FinalFolder(const std::u16string& folder) {
  if (const auto known = final_folders_.find(folder); known != final_folders_.end()) {
    return known->second;
  }
  std::error_code error;
  std::u16string final_name;
  if (UniqueHandle handle = OpenToExamine(folder, error); handle) {
    final_name = FinalName(handle.Get(), error);
  }
  if (final_name.empty()) {
    final_name = folder;
  } else if (!final_name.ends_with(u'\\')) {
    final_name += u'\\';
  }
  if (final_folders_.size() >= kMaxFolders) final_folders_.clear();
  return final_folders_[folder] = std::move(final_name);
}

Volume& CopyContext::VolumeOf(const std::u16string& folder) {
  if (const auto known = folders_.find(folder); known != folders_.end()) return *known->second;
  std::u16string root(folder.size() + 2, u'\0');
  if (GetVolumePathNameW(W(folder), W(root), static_cast<DWORD>(root.size()))) {
    root.resize(root.find(u'\0'));
  } else {
    root = folder;
  }
  std::unique_ptr<Volume>& volume = volumes_[root];
  if (!volume) {
    volume = std::make_unique<Volume>();
    DWORD flags = 0;
    wchar_t file_system[MAX_PATH + 1] = {};
    if (GetVolumeInformationW(W(root), nullptr, 0, nullptr, nullptr, &flags, file_system,
                              MAX_PATH + 1)) {
      volume->acls = (flags & FILE_PERSISTENT_ACLS) != 0;
      volume->journaled = std::wstring_view(file_system) == L"NTFS";
    }
    volume->handle = OpenVolume(root);
  }
  if (folders_.size() >= kMaxFolders) folders_.clear();
  folders_[folder] = volume.get();
  return *volume;
}

}  // namespace fp::win32
