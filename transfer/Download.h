// Fetching a photo into a local file of our own before it is decoded.
#pragma once

#include <string>

#include "transfer/TransferError.h"

namespace kestrova {

// Brings location into a new private temporary image file (TempImageFile.h) and sets localCopy
// to its path; the caller deletes it.
// - An http or https URL is fetched with GET under the limits of CurrentTransferSettings();
//   redirects are followed to http and https only. A reply of 400 or above, a broken
//   connection, a timeout or a body above the size limit is a failure.
// - Any other location is a file-system path: it must name a readable regular file, whose bytes
//   are copied.
// On failure localCopy is empty and no file is left behind. Shows nothing to the user.
TransferResult DownloadImageFile(const std::string& location, std::string& localCopy);

}  // namespace kestrova
