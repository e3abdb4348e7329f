// The rows of kestrova_evaluate that ask what must not be taken for a face: ID photos turned by
// 90, 180 and 270 degrees (does the strict run find a face, does the lenient run accept one), and
// non-face photos in the lenient run (does Determination accept the facial image it makes).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kestrova::evaluate {

struct RowPhoto {
    std::string set;   // webmorph, yale, caltech, nonfaces
    std::string file;  // absolute path
};

// A peer detector run on a photo file: true when it reports a face.
struct Peer {
    std::string name;
    std::function<bool(const std::string& file)> findsFace;
};

// Each ID photo turned (KitImage, written as a JPEG to scratch) goes through the control as
// `kestrova register` drives it (the strict run: ImageLoadURL, MakeFacialImage) and as a page's
// window creation does (the lenient run: load, search, Determination); the peers, when given,
// on the same turned file. Prints one table row per set and turn, and one over every set. With
// precise, both runs are the precise mode's (PrecisePupils), whose last second chance searches the
// photo turned: a face it sets upright that way is counted on its own, since it is the right
// result for a photo that lost its orientation, not a turned face taken for an upright one.
void TurnedRows(const std::vector<RowPhoto>& idPhotos, const std::string& scratch,
                const std::vector<Peer>& peers, bool precise);

// Non-face photos in the lenient run: how many Determination accepts, with the face score of
// each accepted one; with precise, in the precise mode.
void LenientRows(const std::vector<RowPhoto>& nonfaces, bool precise);

}  // namespace kestrova::evaluate
