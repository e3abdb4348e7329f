// The record is read and written over whole file images in memory; the backward scan starts at
// the end, where the marker normally sits. Rewriting goes through a sibling file and rename(2) so
// that the original is either fully old or fully new.
#include "transfer/FacialInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "transfer/FileUtil.h"

namespace kestrova {

namespace {

// Offset just after the last 0xFF 0xD9 pair starting at offset >= 1, or 0 when there is none.
size_t AfterLastMarker(std::span<const uint8_t> file) {
    if (file.size() < 3) return 0;
    for (size_t i = file.size() - 2; i >= 1; --i) {
        if (file[i] == 0xFF && file[i + 1] == 0xD9) return i + 2;
    }
    return 0;
}

}  // namespace

bool InsertFacialInfo(std::vector<uint8_t>& file, std::span<const uint8_t> record) {
    if (record.size() > size_t(INT32_MAX)) return false;
    // A file that ends with the marker takes the record at its end, even when the marker is all
    // it holds; otherwise the last marker from offset 1 on anchors it.
    const size_t s = file.size();
    const size_t p =
        s >= 2 && file[s - 2] == 0xFF && file[s - 1] == 0xD9 ? s : AfterLastMarker(file);
    if (p == 0) return false;
    const uint32_t n = uint32_t(record.size());
    uint8_t head[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    std::vector<uint8_t> inserted(head, head + 4);
    inserted.insert(inserted.end(), record.begin(), record.end());
    file.insert(file.begin() + std::ptrdiff_t(p), inserted.begin(), inserted.end());
    return true;
}

int FindFacialInfo(std::span<const uint8_t> file, int capacity, uint8_t* buffer) {
    const size_t p = AfterLastMarker(file);
    if (p == 0) return -1;
    if (p == file.size()) return 0;
    if (file.size() - p < 4) return -1;
    const int32_t n = int32_t(uint32_t(file[p]) | uint32_t(file[p + 1]) << 8 |
                              uint32_t(file[p + 2]) << 16 | uint32_t(file[p + 3]) << 24);
    if (n < 0 || n > capacity) return -1;
    if (file.size() - p - 4 < size_t(n)) return -1;
    if (n > 0) std::memcpy(buffer, file.data() + p + 4, size_t(n));
    return n;
}

bool WriteFacialInfo(const std::string& path, std::span<const uint8_t> record) {
    std::vector<uint8_t> content;
    if (!ReadWholeFile(path, content)) return false;
    if (!InsertFacialInfo(content, record)) return false;
    // Rewrite the file a symlink points to, not the link itself.
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec) return false;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return false;
    return ReplaceFileAtomically(target.string(), content, st.st_mode & 07777);
}

int ReadFacialInfo(const std::string& path, int capacity, uint8_t* buffer) {
    std::vector<uint8_t> content;
    if (!ReadWholeFile(path, content) || content.empty()) return -1;
    return FindFacialInfo(content, capacity, buffer);
}

bool HasNormalizationMark(const std::string& path) {
    uint8_t buffer[kFacialInfoCapacity] = {};
    ReadFacialInfo(path, kFacialInfoCapacity, buffer);  // a file without a record leaves zeros
    return buffer[0] == kNormalizationMark[0] && buffer[1] == kNormalizationMark[1];
}

bool HasNormalizationMark(std::span<const uint8_t> file) {
    uint8_t buffer[kFacialInfoCapacity] = {};
    FindFacialInfo(file, kFacialInfoCapacity, buffer);
    return buffer[0] == kNormalizationMark[0] && buffer[1] == kNormalizationMark[1];
}

}  // namespace kestrova
