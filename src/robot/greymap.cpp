#include "greymap.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace {
constexpr int GREY_LEVELS = 256;
// The longest value text: three digits and the blank that follows them.
constexpr size_t MAX_VALUE_CHARS = 4;
// Rows are formatted into a buffer of about this size before each write.
constexpr size_t WRITE_BUFFER_BYTES = size_t{1} << 20;
constexpr mode_t NEW_FILE_MODE = 0666;  // before the umask
constexpr const char* TEMP_SUFFIX = ".tmp";
constexpr int DECIMAL = 10;

// Each grey level's text ("0 " .. "255 ") packed into one 4-byte word, so a
// value is formatted by one unconditional 4-byte copy and a pointer advance by
// its length; the copy may spill up to two bytes past the text, which the
// next value or the buffer's slack overwrites.
struct ValueTexts {
  std::array<std::array<char, MAX_VALUE_CHARS>, GREY_LEVELS> text{};
  std::array<uint8_t, GREY_LEVELS> length{};

  ValueTexts() {
    for (int value = 0; value < GREY_LEVELS; ++value) {
      char digits[MAX_VALUE_CHARS] = {};
      int count = 0;
      for (int rest = value; count == 0 || rest > 0; rest /= DECIMAL) {
        digits[count++] = static_cast<char>('0' + rest % DECIMAL);
      }
      for (int i = 0; i < count; ++i) text[value][i] = digits[count - 1 - i];
      text[value][count] = ' ';
      length[value] = static_cast<uint8_t>(count + 1);
    }
  }
};

const ValueTexts& value_texts() {
  static const ValueTexts texts;
  return texts;
}

std::string failure(const std::string& path, const char* what, int error_number) {
  return "<[BREEZY_SLAM]> Cannot " + std::string(what) + " map file '" + path +
         "': " + std::system_category().message(error_number);
}

// Writes all of data; false with errno set on failure.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Formats rows [first_row, end_row) into out; returns the end of the text.
char* format_rows(const unsigned char* grey, uint32_t side, uint32_t first_row, uint32_t end_row,
                  char* out) {
  const ValueTexts& texts = value_texts();
  const unsigned char* value = grey + static_cast<size_t>(first_row) * side;
  for (uint32_t row = first_row; row < end_row; ++row) {
    const unsigned char* row_end = value + side;
    for (; value < row_end; ++value) {
      std::memcpy(out, texts.text[*value].data(), MAX_VALUE_CHARS);
      out += texts.length[*value];
    }
    *out++ = '\n';
  }
  return out;
}

// Writes header and rows to fd; false with errno set on failure.
bool write_text(int fd, const unsigned char* grey, uint32_t side) {
  char header[64];
  const int header_size = std::snprintf(header, sizeof header, "P2\n%u %u 255\n", side, side);
  if (!write_all(fd, header, static_cast<size_t>(header_size))) return false;

  const size_t row_bytes = static_cast<size_t>(side) * MAX_VALUE_CHARS + 1;
  const uint32_t rows_per_write =
      static_cast<uint32_t>(std::max<size_t>(1, WRITE_BUFFER_BYTES / row_bytes));
  // Slack for the spill of the last value's 4-byte copy.
  const std::unique_ptr<char[]> buffer(new char[rows_per_write * row_bytes + MAX_VALUE_CHARS]);
  for (uint32_t row = 0; row < side; row += rows_per_write) {
    const uint32_t end_row = std::min(side, row + rows_per_write);
    const char* end = format_rows(grey, side, row, end_row, buffer.get());
    if (!write_all(fd, buffer.get(), static_cast<size_t>(end - buffer.get()))) return false;
  }
  return true;
}
}  // namespace

std::optional<std::string> write_greymap_file(const std::string& path, const unsigned char* grey,
                                              uint32_t side) {
  const std::string temp_path = path + TEMP_SUFFIX;
  const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, NEW_FILE_MODE);
  if (fd < 0) return failure(path, "create", errno);
  const bool written = write_text(fd, grey, side);
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  const int close_errno = errno;
  if (!written || !closed) {
    ::unlink(temp_path.c_str());
    return failure(path, "write", written ? close_errno : write_errno);
  }
  if (::rename(temp_path.c_str(), path.c_str()) != 0) {
    const int rename_errno = errno;
    ::unlink(temp_path.c_str());
    return failure(path, "replace", rename_errno);
  }
  return std::nullopt;
}
