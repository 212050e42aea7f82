/*
 * Checks the helpers that turn system error codes into text and kinds. os_error_text gives the
 * system message followed by the code. tells_of_no_room spots the system's wording for a full
 * disk, an exceeded quota or a file-size limit inside a helper's output. classify_os_error and
 * io_error_kind_name map codes to kinds and kinds to names.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/os_error.h"

namespace tesmar::platform {
namespace {

TEST(OsErrorText, IsTheSystemMessageWithTheCode) {
  // The message comes first, then the numeric code in "(os error N)".
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

// As helpers print them: Python's "[Errno 28] ...", FFmpeg's "...: No space left on device".
TEST(OsErrorText, TellsOfNoRoomByTheSystemsWordsForAFullDiskAQuotaOrASizeLimit) {
  // The phrase is found wherever it sits in the line, whatever the helper put around it.
  EXPECT_TRUE(tells_of_no_room("ERROR: unable to write data: [Errno 28] No space left on device"));
  EXPECT_TRUE(tells_of_no_room("[aost#0:0 @ 0x1] Error writing trailer: Disk quota exceeded"));
  EXPECT_TRUE(tells_of_no_room("av_interleaved_write_frame(): File too large"));
  // An unrelated error with the same layout must not count as no room.
  EXPECT_FALSE(tells_of_no_room("ERROR: unable to open for writing: [Errno 13] Permission denied"));
  EXPECT_FALSE(tells_of_no_room(""));
}

TEST(IoErrorKind, ClassifiesCommonCodes) {
  EXPECT_EQ(classify_os_error(ENOENT), IoErrorKind::NotFound);
  EXPECT_EQ(classify_os_error(EACCES), IoErrorKind::PermissionDenied);
  // Both EACCES and EPERM map to PermissionDenied.
  EXPECT_EQ(classify_os_error(EPERM), IoErrorKind::PermissionDenied);
  EXPECT_EQ(classify_os_error(EISDIR), IoErrorKind::IsADirectory);
  EXPECT_EQ(classify_os_error(EMFILE), IoErrorKind::TooManyOpenFiles);
  EXPECT_EQ(classify_os_error(ENOMEM), IoErrorKind::OutOfMemory);
  // Codes outside the classified set fall to Uncategorized.
  EXPECT_EQ(classify_os_error(EIO), IoErrorKind::Uncategorized);
}

TEST(IoErrorKind, NamesAreTheListedWords) {
  EXPECT_EQ(io_error_kind_name(IoErrorKind::NotFound), "NotFound");
  EXPECT_EQ(io_error_kind_name(IoErrorKind::StaleNetworkFileHandle), "StaleNetworkFileHandle");
  EXPECT_EQ(io_error_kind_name(IoErrorKind::TooManyOpenFiles), "TooManyOpenFiles");
  EXPECT_EQ(io_error_kind_name(IoErrorKind::Uncategorized), "Uncategorized");
}

}  // namespace
}  // namespace tesmar::platform
