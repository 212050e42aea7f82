#pragma once
// Operating-system errors as the rest of the program sees them: a ready text and a kind.

#include <string>
#include <string_view>

namespace tesmar::platform {

// The error code of the last failed system call on this thread.
int last_os_error();

// "<system message> (os error N)", the message without trailing white space.
std::string os_error_text(int code);

// Categories of I/O failures, named as they are shown to the user.
enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  QuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  InProgress,
  TooManyOpenFiles,
  Other,
  Uncategorized,
};

std::string_view io_error_kind_name(IoErrorKind kind);

// Whether a program's words tell that it ran out of room: they hold the system's message for a full
// file system, a used-up quota or a file-size limit.
bool tells_of_no_room(std::string_view text);

// Classifies an operating-system error code of this platform.
IoErrorKind classify_os_error(int code);

}  // namespace tesmar::platform
