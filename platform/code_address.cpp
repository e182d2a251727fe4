// Start words hold either an entry address or the address of a module name. An entry lies in
// an executable load segment of some loaded object (found with dl_iterate_phdr); anything else
// is read as a name through the kernel, so that a wild pointer fails instead of faulting.
#include "platform/code_address.h"

#include <fcntl.h>
#include <link.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace zuk::platform {

namespace {

struct CodeSearch {
  uintptr_t address;
  bool found;
};

int visitObject(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<CodeSearch*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
    uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    if (search->address >= begin && search->address - begin < ph.p_memsz) {
      search->found = true;
      return 1;
    }
  }
  return 0;
}

// Copies bytes of our own address space through the kernel: an unreadable page gives an error.
bool copyOwnMemory(uintptr_t address, char* buffer, size_t size) {
  iovec local{buffer, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (n == static_cast<ssize_t>(size)) return true;
  if (n >= 0 || (errno != ENOSYS && errno != EPERM)) return false;
  // Without process_vm_readv (some sandboxes) a pipe does the same check.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  bool ok = write(fds[1], reinterpret_cast<const void*>(address), size) ==
                static_cast<ssize_t>(size) &&
            read(fds[0], buffer, size) == static_cast<ssize_t>(size);
  close(fds[0]);
  close(fds[1]);
  return ok;
}

}  // namespace

bool isLoadedCode(uintptr_t address) {
  if (address == 0) return false;
  CodeSearch search{address, false};
  dl_iterate_phdr(visitObject, &search);
  return search.found;
}

bool readTextSafely(uintptr_t address, size_t maxLength, std::string* text) {
  text->clear();
  if (address == 0) return false;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  char chunk[512];
  // Read page by page (and at most a chunk at a time) so that a name ending just before an
  // unmapped page is still read whole.
  while (text->size() <= maxLength) {
    uintptr_t toPageEnd = page - (address % page);
    size_t size = toPageEnd < sizeof chunk ? toPageEnd : sizeof chunk;
    if (!copyOwnMemory(address, chunk, size)) return false;
    for (size_t i = 0; i < size; ++i) {
      if (chunk[i] == '\0') return true;
      text->push_back(chunk[i]);
      if (text->size() > maxLength) return false;
    }
    address += size;
  }
  return false;
}

}  // namespace zuk::platform
