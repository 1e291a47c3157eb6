// Path text helpers. Nothing here touches the file system.
#include "xcopy/sys/paths.h"

#include <vector>

namespace xcopy {

std::string join_path(std::string_view base, std::string_view relative) {
  std::string joined(base);
  if (relative.empty()) {
    return joined;
  }
  if (!joined.empty() && joined.back() != '/') {
    joined += '/';
  }
  joined += relative;
  return joined;
}

std::string_view directory_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  return path;
}

std::string parent_path(std::string_view path) {
  path = without_trailing_slashes(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return ".";
  }
  std::string_view parent = without_trailing_slashes(path.substr(0, slash + 1));
  return std::string(parent.empty() ? "/" : parent);
}

std::string full_path(std::string_view path, std::string_view current_directory) {
  std::string whole;
  if (path.empty() || path.front() != '/') {
    whole = current_directory;
    whole += '/';
  }
  whole += path;
  std::vector<std::string_view> parts;
  std::string_view rest = whole;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (const std::string_view part : parts) {
    result += '/';
    result += part;
  }
  return result.empty() ? "/" : result;
}

namespace {

// The length of the well-formed UTF-8 sequence that starts at `at` (a byte of
// 0x80 or more), or 0 when it is not one: the ranges of the second byte rule
// out overlong forms, UTF-16 surrogates and code points past U+10FFFF.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U;
  };
  const unsigned lead = byte(at);
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (byte(at + 1) < low || byte(at + 1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

void escape(std::string& shown, unsigned char byte) {
  constexpr char hex[] = "0123456789abcdef";
  shown += "\\x";
  shown += hex[byte >> 4];
  shown += hex[byte & 0xf];
}

}  // namespace

std::string printable(std::string_view path) {
  std::string shown;
  shown.reserve(path.size());
  for (std::size_t at = 0; at < path.size();) {
    const auto byte = static_cast<unsigned char>(path[at]);
    if (byte == '\\') {
      shown += "\\\\";  // so that \xHH in a name cannot pass for an escaped byte
      ++at;
    } else if (byte < 0x20 || byte == 0x7f) {
      escape(shown, byte);
      ++at;
    } else if (byte < 0x80) {
      shown += path[at++];
    } else if (const std::size_t length = utf8_length(path, at); length == 0) {
      // A byte that is no part of a UTF-8 character: 0x80 to 0x9F are the C1
      // controls of an 8-bit terminal (0x9B starts a command); the others are
      // written as they are.
      if (byte <= 0x9f) {
        escape(shown, byte);
      } else {
        shown += path[at];
      }
      ++at;
    } else if (byte == 0xC2 && static_cast<unsigned char>(path[at + 1]) <= 0x9f) {
      // U+0080 to U+009F, the C1 controls as a UTF-8 terminal reads them.
      escape(shown, byte);
      escape(shown, static_cast<unsigned char>(path[at + 1]));
      at += 2;
    } else {
      shown.append(path.substr(at, length));
      at += length;
    }
  }
  return shown;
}

}  // namespace xcopy
