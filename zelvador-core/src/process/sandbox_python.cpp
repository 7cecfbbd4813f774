// The Python a distribution's Blender runs: the libpython it links names its
// version, and the system's interpreter of that version is the one Blender
// gives its scripts as sys.executable (it looks for "python3.11" on PATH);
// and where that Python finds its sitecustomize.
// The program file is read as any file that may be hostile: every offset
// and size is checked against the file and a few small caps.
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "process/owned_fd.hpp"
#include "process/sandbox_parts.hpp"

namespace zelvador::process::sandbox_parts {

namespace {

// No program has more segments or dynamic entries than this.
constexpr std::size_t kMaxSegments = 64;
constexpr std::size_t kMaxDynamic = 4096;
constexpr std::size_t kMaxName = 256;

template <typename T>
bool read_at(int fd, std::uint64_t at, T& into, std::size_t count = 1) {
  const std::size_t bytes = sizeof(T) * count;
  return at <= static_cast<std::uint64_t>(INT64_MAX) &&
         ::pread(fd, &into, bytes, static_cast<off_t>(at)) == static_cast<ssize_t>(bytes);
}

// The libraries an ELF program of this machine's kind names (DT_NEEDED).
std::vector<std::string> needed(int fd) {
  Elf64_Ehdr header{};
  if (!read_at(fd, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum > kMaxSegments)
    return {};
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!read_at(fd, header.e_phoff, segments[0], segments.size())) return {};
  const auto dynamic = std::ranges::find(segments, static_cast<Elf64_Word>(PT_DYNAMIC), &Elf64_Phdr::p_type);
  if (dynamic == segments.end()) return {};
  std::vector<Elf64_Dyn> entries(std::min<std::size_t>(dynamic->p_filesz / sizeof(Elf64_Dyn), kMaxDynamic));
  if (entries.empty() || !read_at(fd, dynamic->p_offset, entries[0], entries.size())) return {};
  std::uint64_t strings = 0, size = 0;
  std::vector<std::uint64_t> names;
  for (const auto& e : entries) {
    if (e.d_tag == DT_NULL) break;
    if (e.d_tag == DT_STRTAB) strings = e.d_un.d_ptr;
    if (e.d_tag == DT_STRSZ) size = e.d_un.d_val;
    if (e.d_tag == DT_NEEDED) names.push_back(e.d_un.d_val);
  }
  // The string table's place in the file, from the segment that loads it.
  std::uint64_t table = 0;
  bool found = false;
  for (const auto& s : segments)
    if (s.p_type == PT_LOAD && strings >= s.p_vaddr && strings - s.p_vaddr < s.p_filesz &&
        size <= s.p_filesz - (strings - s.p_vaddr)) {
      table = s.p_offset + (strings - s.p_vaddr);
      found = true;
      break;
    }
  std::vector<std::string> libraries;
  for (const std::uint64_t at : found ? names : std::vector<std::uint64_t>{}) {
    if (at >= size) continue;
    char name[kMaxName] = {};
    const std::size_t length = std::min<std::uint64_t>(kMaxName, size - at);
    if (::pread(fd, name, length, static_cast<off_t>(table + at)) != static_cast<ssize_t>(length)) continue;
    if (const auto end = std::find(name, name + length, '\0'); end != name + length) libraries.emplace_back(name, end);
  }
  return libraries;
}

}  // namespace

std::optional<std::filesystem::path> embedded_python(int program) {
  // Opened for reading from the descriptor that was checked.
  OwnedFd fd(::open(fmt::format("/proc/self/fd/{}", program).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return std::nullopt;
  for (const std::string& library : needed(fd.fd)) {
    // "libpython3.11.so.1.0": the major and minor version, digits each.
    constexpr std::string_view kPrefix = "libpython";
    if (!library.starts_with(kPrefix)) continue;
    const char* at = library.data() + kPrefix.size();
    const char* end = library.data() + library.size();
    unsigned major = 0, minor = 0;
    const auto [dot, e1] = std::from_chars(at, end, major);
    if (e1 != std::errc() || dot == at || dot == end || *dot != '.') continue;
    const auto [rest, e2] = std::from_chars(dot + 1, end, minor);
    if (e2 != std::errc() || rest == dot + 1 || major > 9 || minor > 99 ||
        !std::string_view(rest, end).starts_with(".so"))
      continue;
    return std::filesystem::path(fmt::format("/usr/bin/python{}.{}", major, minor));
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> site_customize(const std::filesystem::path& python) {
  namespace fs = std::filesystem;
  // Its standard library's folder is the first on its path that holds
  // files (the zip named before it is never shipped).
  if (python.parent_path() != "/usr/bin" || !python.filename().string().starts_with("python")) return std::nullopt;
  std::error_code ec;
  const fs::path file = fs::canonical(fs::path("/usr/lib") / python.filename() / "sitecustomize.py", ec);
  if (ec || !fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
  for (const char* shown : {"/usr/lib/", "/etc/"})
    if (file.native().starts_with(shown)) return file;
  return std::nullopt;
}

}  // namespace zelvador::process::sandbox_parts
