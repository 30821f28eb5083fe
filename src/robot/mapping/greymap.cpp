#include "greymap.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

namespace velta {

namespace {
constexpr int GREY_LEVELS = 256;
// The longest value text: three digits and the blank that follows them.
constexpr size_t MAX_VALUE_CHARS = 4;
// Values are looked at in groups of this many; a group of one value repeated
// (the bulk of a map: unknown or free space) is copied as one piece of text.
constexpr size_t GROUP_VALUES = 8;
constexpr size_t MAX_GROUP_CHARS = GROUP_VALUES * MAX_VALUE_CHARS;
constexpr uint64_t EVERY_BYTE = 0x0101010101010101;
// Rows are formatted into a buffer of about this size before each write.
constexpr size_t WRITE_BUFFER_BYTES = size_t{1} << 20;
constexpr size_t HEADER_CHARS = 64;
constexpr mode_t NEW_FILE_MODE = 0666;  // before the umask
constexpr const char* TEMP_SUFFIX = ".tmp";
constexpr int DECIMAL = 10;

static_assert(GROUP_VALUES == sizeof(uint64_t), "a group is compared as one 64-bit word");

// Each grey level's text ("0 " .. "255 ") padded to MAX_VALUE_CHARS, and the
// text of a group of it, padded to MAX_GROUP_CHARS: a value (or a group) is
// formatted by one copy of the padded size and an advance by the true length.
// The padding may spill past the text; the next copy or the buffer's slack
// takes it.
struct ValueTexts {
  std::array<std::array<char, MAX_VALUE_CHARS>, GREY_LEVELS> text{};
  std::array<uint8_t, GREY_LEVELS> length{};
  std::array<std::array<char, MAX_GROUP_CHARS>, GREY_LEVELS> group_text{};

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
      for (size_t i = 0; i < GROUP_VALUES; ++i) {
        std::memcpy(&group_text[value][i * length[value]], text[value].data(), length[value]);
      }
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

// Writes all of data; 0 or the errno of the failure.
int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return 0;
}

// Formats rows [first_row, end_row) into out, which must hold MAX_GROUP_CHARS
// bytes more than the text; returns the end of the text.
char* format_rows(const unsigned char* grey, uint32_t side, uint32_t first_row, uint32_t end_row,
                  char* out) {
  const ValueTexts& texts = value_texts();
  const unsigned char* value = grey + static_cast<size_t>(first_row) * side;
  for (uint32_t row = first_row; row < end_row; ++row) {
    const unsigned char* const row_end = value + side;
    while (static_cast<size_t>(row_end - value) >= GROUP_VALUES) {
      uint64_t group;
      std::memcpy(&group, value, GROUP_VALUES);
      if (group == *value * EVERY_BYTE) {
        std::memcpy(out, texts.group_text[*value].data(), MAX_GROUP_CHARS);
        out += GROUP_VALUES * texts.length[*value];
        value += GROUP_VALUES;
        continue;
      }
      for (const unsigned char* const group_end = value + GROUP_VALUES; value < group_end; ++value) {
        std::memcpy(out, texts.text[*value].data(), MAX_VALUE_CHARS);
        out += texts.length[*value];
      }
    }
    for (; value < row_end; ++value) {
      std::memcpy(out, texts.text[*value].data(), MAX_VALUE_CHARS);
      out += texts.length[*value];
    }
    *out++ = '\n';
  }
  return out;
}

// Writes header and rows to fd; 0 or the errno of the failure.
int write_text(int fd, const unsigned char* grey, uint32_t side) {
  char header[HEADER_CHARS];
  const int header_size = std::snprintf(header, sizeof header, "P2\n%u %u 255\n", side, side);
  if (const int failed = write_all(fd, header, static_cast<size_t>(header_size))) return failed;

  const size_t row_bytes = static_cast<size_t>(side) * MAX_VALUE_CHARS + 1;
  const uint32_t rows_per_write =
      static_cast<uint32_t>(std::max<size_t>(1, WRITE_BUFFER_BYTES / row_bytes));
  const std::unique_ptr<char[]> buffer(new char[rows_per_write * row_bytes + MAX_GROUP_CHARS]);
  for (uint32_t row = 0; row < side; row += rows_per_write) {
    const char* const end = format_rows(grey, side, row, std::min(side, row + rows_per_write), buffer.get());
    if (const int failed = write_all(fd, buffer.get(), static_cast<size_t>(end - buffer.get()))) {
      return failed;
    }
  }
  return 0;
}
// Makes the rename of a file in path's directory durable. Best effort: the
// map is complete either way, only its surviving a power loss is at stake.
void sync_directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
}  // namespace

bool remove_stale_greymap_temp(const std::string& path) {
  return ::unlink((path + TEMP_SUFFIX).c_str()) == 0;
}

std::optional<std::string> write_greymap_file(const std::string& path, const unsigned char* grey,
                                              uint32_t side) {
  const std::string temp_path = path + TEMP_SUFFIX;
  const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, NEW_FILE_MODE);
  if (fd < 0) return failure(path, "create", errno);
  int write_errno = write_text(fd, grey, side);
  // On disk before it replaces the old map: a rename that reached the disk
  // ahead of the data would leave an empty map after a power loss.
  if (write_errno == 0 && ::fsync(fd) != 0) write_errno = errno;
  const int close_errno = ::close(fd) == 0 ? 0 : errno;
  if (write_errno != 0 || close_errno != 0) {
    ::unlink(temp_path.c_str());
    return failure(path, "write", write_errno != 0 ? write_errno : close_errno);
  }
  if (::rename(temp_path.c_str(), path.c_str()) != 0) {
    const int rename_errno = errno;
    ::unlink(temp_path.c_str());
    return failure(path, "replace", rename_errno);
  }
  sync_directory_of(path);
  return std::nullopt;
}

}  // namespace velta
