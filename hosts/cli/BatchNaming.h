// Which photos a batch registers and where each facial JPEG goes.
//
// The naming rule: a photo's facial JPEG goes to OUTDIR at the photo's path relative to its
// input folder; a name that ends in ".jpg" is kept, any other name gets ".jpg" appended (a.jpg ->
// a.jpg, a.jpeg -> a.jpeg.jpg, a.PNG -> a.PNG.jpg). A file named on the command line goes to its
// file name, a relative path of a --list below the current folder keeps its folders, and a URL
// goes to HOST[_PORT]/PATH with its query added before the extension. The name depends on
// nothing but the photo itself, so a shard names a photo as the whole run does. Where two photos
// of one listing still come to one name (a.png beside a.png.jpg, one name in two input folders),
// the first listed keeps it and every other gets an error row: no output is shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::cli::batch {

// The extensions a folder is searched for.
bool IsPhotoName(const std::filesystem::path& p);

// The facial JPEG's path below OUTDIR for a photo at relative (below its input folder).
std::filesystem::path OutputName(const std::filesystem::path& relative);

// Where a URL's photo sits below OUTDIR, before OutputName: HOST[_PORT]/PATH, the query added to
// the last name before its extension.
std::filesystem::path UrlRelative(const std::string& url);

struct Photo {
    std::string path;                // as given, or the given folder joined with the found name
    std::string key;                 // the absolute normal path or the URL: one photo, one key
    std::filesystem::path relative;  // below OUTDIR, before OutputName
    std::string error;               // the photo cannot be tried: its row's error
};

struct Listing {
    std::vector<Photo> photos;         // in input order, each folder's photos sorted
    std::vector<std::string> skipped;  // files of the folders left out for their extension
};

// Gathers the photos of the inputs (files, folders, URLs) and of the list files' lines, in order,
// each photo once. A list file's failure to be read is returned as the error.
Listing Discover(const std::vector<std::string>& inputs, const std::vector<std::string>& lists,
                 std::string& error);

// A digest of the listing (every photo's path in order), the same for every shard of one run.
std::string ListingDigest(const std::vector<Photo>& photos);

// The job of each photo: its output below outDir, or the error that stops it (an output that is
// an input photo, or the output of a photo listed before).
struct Job {
    std::string input;  // the photo's path as given (or URL): the worker's argument, the row's path
    std::string key;    // see Photo::key
    std::string output;  // facial JPEG path: outDir as given joined with the name
    std::string error;
};
std::vector<Job> AssignOutputs(const std::vector<Photo>& photos, const std::string& outDir);

}  // namespace kestrova::cli::batch
