// Pictures pasted into an agent terminal, saved as files whose path is typed
// into the terminal's command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "agent/run.hpp"
#include "util.hpp"

namespace zelvador::agent {

namespace {

// Judges by the leading bytes alone, since pasted data has no file name. The result becomes the
// file's extension.
std::optional<std::string_view> image_extension(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "png";
  if (b.starts_with("\xFF\xD8\xFF")) return "jpg";
  if (b.starts_with("GIF8")) return "gif";
  // The four bytes between "RIFF" and "WEBP" hold a length and are not compared. The size test
  // comes first so that substr never starts past the end.
  if (b.size() >= 13 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "webp";
  return std::nullopt;
}

CoreError io_error(int err) { return CoreError::io(std::error_code(err, std::generic_category())); }

// The folder exists as a real folder of this user that no one else may enter.
Result<void> private_folder(const std::filesystem::path& folder) {
  // A folder that already exists is accepted here and then has to pass the checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(io_error(errno));
  struct stat st {};
  // lstat does not follow links, so a symbolic link under this name fails the directory test even
  // if it points to a real folder.
  if (::lstat(folder.c_str(), &st) != 0) return fail(io_error(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return fail(CoreError::permission(
        fmt::format("The folder for pasted images ({}) does not belong to you; remove it and paste again.",
                    folder.string())));
  // Any bit for group or others triggers the change: 0755 & 077 leaves 055, so the mode is set
  // back to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return fail(io_error(errno));
  return {};
}

}  // namespace

// The user id in the name keeps users of a shared temporary folder apart, and lets cleanup_temp
// find the same folder again.
std::filesystem::path pasted_images_folder(const std::filesystem::path& temp_dir) {
  return temp_dir / fmt::format("quorvane-pasted-{}", ::getuid());
}

// Picks the lightest form that keeps the path one shell word: /tmp/a.png stays bare, /tmp/my
// pic.png gets double quotes, and a path with an exclamation mark gets single quotes. An empty
// path becomes a pair of double quotes, as a bare one would vanish from the command line.
std::string shell_quote_path(std::string_view path) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+:,@%").find(c) != std::string_view::npos;
  };
  bool bare = !path.empty();
  bool double_quotes_protect = true;
  for (const char c : path) {
    if (!plain(c)) bare = false;
    // History expansion and control characters are not tamed by double quotes.
    if (c == '!' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) double_quotes_protect = false;
  }
  if (bare) return std::string(path);
  std::string out;
  if (double_quotes_protect) {
    out.push_back('"');
    for (const char c : path) {
      // These four keep their meaning inside double quotes and need a backslash.
      if (c == '"' || c == '\\' || c == '$' || c == '`') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
    return out;
  }
  out.push_back('\'');
  for (const char c : path) {
    if (c == '\'') {
      // A single quote cannot be escaped within single quotes, so the string is closed, an escaped
      // quote added and the string opened again: it's! becomes 'it'\''s!'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

// Size and type are checked before the disk is touched, so refused data leaves no folder or file
// behind. The result is the path quoted for the shell, not a path to open.
Result<std::string> save_pasted_image(const std::filesystem::path& folder, std::string_view bytes) {
  if (bytes.size() > MAX_PASTED_IMAGE_BYTES)
    return fail(CoreError::invalid("This image is too large to paste (25 MB at most)."));
  const auto ext = image_extension(bytes);
  if (!ext)
    return fail(CoreError::invalid(
        "The clipboard does not hold an image Quorvane can paste (PNG, JPEG, GIF or WebP)."));
  if (auto ok = private_folder(folder); !ok) return fail(ok.error());
  std::string hex = util::new_uuid();
  std::erase(hex, '-');
  const auto path = folder / fmt::format("pasted-{}.{}", hex.substr(0, 12), *ext);
  // O_EXCL makes an existing name an error instead of overwriting it, and 0600 keeps the picture
  // to this user.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(io_error(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    // write may take fewer bytes than asked, so the loop carries on from the count so far; a call
    // interrupted by a signal is simply repeated.
    const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close and unlink may overwrite errno.
      const int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return fail(io_error(err));
    }
    written += static_cast<std::size_t>(n);
  }
  // A delayed write error can surface only at close, so a failure here also removes the file.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return fail(io_error(err));
  }
  return shell_quote_path(path.string());
}

namespace {

using namespace std::chrono_literals;

// Unlinks `entry` when it is a file (or a link) of this user last changed
// before `cutoff`; a folder or another user's entry stays.
void remove_if_older(const std::filesystem::path& entry, std::chrono::system_clock::time_point cutoff) {
  struct stat st {};
  // For a link, the owner and time are those of the link itself, and unlink removes the link and
  // not its target.
  if (::lstat(entry.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return;
  const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
  if (changed < cutoff) ::unlink(entry.c_str());
}

}  // namespace

// Works as best it can and reports nothing. Pasted images go after seven days, the matching JSON
// files in the temporary folder itself after one.
void cleanup_temp(const std::filesystem::path& temp_dir) {
  const auto now = std::chrono::system_clock::now();
  const auto folder = pasted_images_folder(temp_dir);
  struct stat st {};
  // Only a folder that is really ours is swept: it is where we wrote.
  if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
    std::error_code ec;
    // The error_code forms keep the walk from throwing; a folder that cannot be read just ends the
    // loop.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      remove_if_older(it->path(), now - 7 * 24h);
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(temp_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool ours = (name.starts_with("quorvane-studio-") || name.starts_with("quorvane-claude-")) &&
                      name.ends_with(".json");
    if (ours) remove_if_older(it->path(), now - 24h);
  }
}

}  // namespace zelvador::agent
