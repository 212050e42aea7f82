/*
 * Turns errno codes into text and into IoErrorKind values. os_error_text gives a readable message
 * that always ends with the numeric code. tells_of_no_room checks whether some other program's
 * output reports a full disk. classify_os_error maps a code to a kind, and io_error_kind_name
 * names that kind.
 */
#include <locale.h>
#include <string.h>

#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

namespace tesmar::platform {

int last_os_error() { return errno; }

std::string os_error_text(int code) {
  char buffer[256] = {};
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  // If the library gives back no message, the text is empty and only the code suffix follows.
  std::string text(message != nullptr ? message : "");
  // Trailing spaces, tabs and line breaks are cut, so the result reads like "No such file or
  // directory (os error 2)".
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
    text.pop_back();
  }
  return text + " (os error " + std::to_string(code) + ")";
}

// True when `text` contains the system's message for ENOSPC, EDQUOT or EFBIG, in either this
// process's language or the untranslated C locale.
bool tells_of_no_room(std::string_view text) {
  const auto mentions = [&](const char* message) {
    // An empty message is skipped because an empty string is found in every text and would make
    // any text match.
    return message != nullptr && *message != '\0' && text.find(message) != std::string_view::npos;
  };
  // A helper may speak another language than this process: Python leaves its messages untranslated.
  const locale_t untranslated = ::newlocale(LC_ALL_MASK, "C", nullptr);
  bool told = false;
  for (const int code : {ENOSPC, EDQUOT, EFBIG}) {
    char buffer[256] = {};
    // Once one message has matched, `told` short-circuits the remaining lookups.
    told = told || mentions(strerror_r(code, buffer, sizeof buffer)) ||
           (untranslated != nullptr && mentions(::strerror_l(code, untranslated)));
  }
  if (untranslated != nullptr) ::freelocale(untranslated);
  return told;
}

std::string_view io_error_kind_name(IoErrorKind kind) {
  // The kind's numeric value is used directly as the index, so this table must list names in the
  // exact order of the IoErrorKind values.
  static constexpr std::string_view names[] = {
      "NotFound",
      "PermissionDenied",
      "ConnectionRefused",
      "ConnectionReset",
      "HostUnreachable",
      "NetworkUnreachable",
      "ConnectionAborted",
      "NotConnected",
      "AddrInUse",
      "AddrNotAvailable",
      "NetworkDown",
      "BrokenPipe",
      "AlreadyExists",
      "WouldBlock",
      "NotADirectory",
      "IsADirectory",
      "DirectoryNotEmpty",
      "ReadOnlyFilesystem",
      "FilesystemLoop",
      "StaleNetworkFileHandle",
      "InvalidInput",
      "InvalidData",
      "TimedOut",
      "WriteZero",
      "StorageFull",
      "NotSeekable",
      "QuotaExceeded",
      "FileTooLarge",
      "ResourceBusy",
      "ExecutableFileBusy",
      "Deadlock",
      "CrossesDevices",
      "TooManyLinks",
      "InvalidFilename",
      "ArgumentListTooLong",
      "Interrupted",
      "Unsupported",
      "UnexpectedEof",
      "OutOfMemory",
      "InProgress",
      "TooManyOpenFiles",
      "Other",
      "Uncategorized",
  };
  return names[static_cast<int>(kind)];
}

IoErrorKind classify_os_error(int code) {
  // Each listed code maps to one kind. EMFILE and ENFILE both map to TooManyOpenFiles, and EACCES
  // and EPERM both map to PermissionDenied.
  switch (code) {
    case E2BIG:
      return IoErrorKind::ArgumentListTooLong;
    case EADDRINUSE:
      return IoErrorKind::AddrInUse;
    case EADDRNOTAVAIL:
      return IoErrorKind::AddrNotAvailable;
    case EBUSY:
      return IoErrorKind::ResourceBusy;
    case ECONNABORTED:
      return IoErrorKind::ConnectionAborted;
    case ECONNREFUSED:
      return IoErrorKind::ConnectionRefused;
    case ECONNRESET:
      return IoErrorKind::ConnectionReset;
    case EDEADLK:
      return IoErrorKind::Deadlock;
    case EDQUOT:
      return IoErrorKind::QuotaExceeded;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    case EFBIG:
      return IoErrorKind::FileTooLarge;
    case EHOSTUNREACH:
      return IoErrorKind::HostUnreachable;
    case EINTR:
      return IoErrorKind::Interrupted;
    case EINVAL:
      return IoErrorKind::InvalidInput;
    case EISDIR:
      return IoErrorKind::IsADirectory;
    case ELOOP:
      return IoErrorKind::FilesystemLoop;
    case ENOENT:
      return IoErrorKind::NotFound;
    case ENOMEM:
      return IoErrorKind::OutOfMemory;
    case ENOSPC:
      return IoErrorKind::StorageFull;
    case ENOSYS:
      return IoErrorKind::Unsupported;
    case EMLINK:
      return IoErrorKind::TooManyLinks;
    case ENAMETOOLONG:
      return IoErrorKind::InvalidFilename;
    case ENETDOWN:
      return IoErrorKind::NetworkDown;
    case ENETUNREACH:
      return IoErrorKind::NetworkUnreachable;
    case ENOTCONN:
      return IoErrorKind::NotConnected;
    case ENOTDIR:
      return IoErrorKind::NotADirectory;
    case ENOTEMPTY:
      return IoErrorKind::DirectoryNotEmpty;
    case EPIPE:
      return IoErrorKind::BrokenPipe;
    case EROFS:
      return IoErrorKind::ReadOnlyFilesystem;
    case ESPIPE:
      return IoErrorKind::NotSeekable;
    case ESTALE:
      return IoErrorKind::StaleNetworkFileHandle;
    case ETIMEDOUT:
      return IoErrorKind::TimedOut;
    case ETXTBSY:
      return IoErrorKind::ExecutableFileBusy;
    case EXDEV:
      return IoErrorKind::CrossesDevices;
    case EINPROGRESS:
      return IoErrorKind::InProgress;
    case EMFILE:
    case ENFILE:
      return IoErrorKind::TooManyOpenFiles;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    case EAGAIN:
      return IoErrorKind::WouldBlock;
    // A code not listed here maps to Uncategorized, never to Other.
    default:
      return IoErrorKind::Uncategorized;
  }
}

}  // namespace tesmar::platform
