// The facial JPEG information record: a few bytes after a JPEG's end-of-image marker that mark a
// saved facial image as normalized. Layout after the marker 0xFF 0xD9: a 32-bit little-endian
// signed length N, then N record bytes. The marker that anchors the record is the LAST pair
// 0xFF 0xD9 whose first byte is at offset 1 or later (offset 0 is never taken). Bytes after the
// record (a server's trailing line break) are ignored by readers and kept by writers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

// The only record the system writes: N = 2, bytes 0x62 0x1F.
inline constexpr uint8_t kNormalizationMark[2] = {0x62, 0x1F};
// The capacity the control reads with.
inline constexpr int kFacialInfoCapacity = 16;

// Places record into the file image held in file. When the file ends with the marker, length
// and record are appended; otherwise they go right after the last marker and the bytes that
// followed it move behind them. Returns false (file unchanged) when there is no marker or the
// record is larger than a 32-bit length can say.
bool InsertFacialInfo(std::vector<uint8_t>& file, std::span<const uint8_t> record);

// Finds the record of a file image. Returns N and copies N bytes into buffer (which holds
// capacity bytes); 0 when the marker ends the data (nothing copied); -1 when there is no marker,
// fewer than 4 bytes follow it, or N is negative, above capacity, or longer than the bytes after
// the length field (buffer untouched). Any capacity <= 0 accepts only N = 0.
int FindFacialInfo(std::span<const uint8_t> file, int capacity, uint8_t* buffer);

// Adds the record to the JPEG file at path. The new content is written to a private file beside
// it and renamed over the original, so a full disk or a crash leaves the old file whole; the
// file keeps its permission bits. False when the file cannot be read, holds no marker, or the
// new content cannot be written (the file is then unchanged).
bool WriteFacialInfo(const std::string& path, std::span<const uint8_t> record);

// ReadFacialInfo of the file at path: FindFacialInfo over its whole content; -1 when the file
// cannot be opened or is empty.
int ReadFacialInfo(const std::string& path, int capacity, uint8_t* buffer);

// True when the file at path carries the normalization mark (read with capacity 16).
bool HasNormalizationMark(const std::string& path);
// The same for a file image held in memory.
bool HasNormalizationMark(std::span<const uint8_t> file);

}  // namespace kestrova
