#pragma once
// The picture a history card shows: the site's thumbnail scaled down to the card's size as a
// small JPEG, so that what is inlined in the history stays small whatever the site sent.

#include <chrono>
#include <filesystem>
#include <optional>

namespace tesmar::downloader {

// The card's picture box (160 × 180) at twice the density.
inline constexpr int kCardThumbnailWidth = 320;
inline constexpr int kCardThumbnailHeight = 360;
inline constexpr std::chrono::seconds kCardThumbnailTimeLimit{20};

// Writes `thumbnail` (a JPEG, PNG, WebP or GIF, whatever its name says) as a JPEG to `card` with
// FFmpeg, fitted into kCardThumbnailWidth × kCardThumbnailHeight and never enlarged. Gives `card`,
// or nothing when FFmpeg fails or runs past kCardThumbnailTimeLimit.
std::optional<std::filesystem::path> make_card_thumbnail(const std::filesystem::path& ffmpeg,
                                                         const std::filesystem::path& thumbnail,
                                                         const std::filesystem::path& card);

}  // namespace tesmar::downloader
