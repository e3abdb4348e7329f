// The four suitability checks of a 120 x 160 facial image (framing, background, symmetry, crown)
// and the routines they use. Each reads the planes of a determination run and writes nothing.
//
// W and H are the plane size (120 x 160); every region and threshold is tied to that layout and
// expressed in W and H as the checks were tuned. G is the grey plane (channel mean of the image as
// handed over), E the edge magnitude of the corrected, top-blended image, the colour image the
// corrected one without the top blend. Planes must be at least W x H.
#pragma once

#include "engine/Plane.h"

namespace kestrova {

// The head top (first of rows 0..H/3 whose mean E over columns W/4..3W/4 is above 6; H/3 when
// none) reaches row H/5 or higher, the content bottom (first of rows H-1 down to 2H/3 whose mean E
// over columns W/5..4W/5 is above 4; 2H/3 when none) reaches row 6H/7 or lower, and the two flat
// margins together take at most H/4 rows.
bool CheckFraming(int W, int H, const GreyPlane& E);
// Row of the head top and of the content bottom as CheckFraming finds them.
int FramingHeadTop(int W, int H, const GreyPlane& E);
int FramingContentBottom(int W, int H, const GreyPlane& E);

// Every one of the four top-corner strips has an E sum below 16000.
bool CheckQuietCorners(int W, int H, const GreyPlane& E);
struct PixelCount {
    int32_t busy = 0;   // pixels with a strong edge
    int32_t total = 0;  // pixels looked at
};
// Above the head band row T (columns 1..W-2): the pixels with grey 32 or more and an edge above
// 128.
PixelCount BusyAboveHead(int W, const GreyPlane& G, const GreyPlane& E, int T);
// A side strip of columns xa..xb: rows T..min(T + 10, H/4) - 1 with an edge above 128, and rows
// H/2..3H/4 - 1 counted as above the head.
PixelCount BusySideStrip(int H, const GreyPlane& G, const GreyPlane& E, int T, int xa, int xb);
// Quiet corners, or few strong edges above the head and in both side strips.
bool CheckBackground(int W, int H, const GreyPlane& E, const GreyPlane& G);
// The row T that ends the area above the head: the head band walk from row H/10 goes on while the
// four-row window sums do not fall, T two rows below the last window that did not fall (18 when the
// second already falls); it stops at the last row, so T is at most H - 2.
int HeadBandRow(int W, int H, const GreyPlane& E, const GreyPlane& G);

// False when one side of rows H/4..3H/4 is much brighter than the other (column W-1 not read).
bool CheckLightingBalance(int W, int H, const GreyPlane& G);
// The mean of the pixels at or above the mean of columns [x0, x1End), rows H/4..3H/4 - 1: the
// lighting balance's measure of one side.
int32_t LightingBrightMean(const GreyPlane& G, int x0, int x1End, int H);
// The cheek contours' distances from the edges: 1 when they differ by at most W/16 columns, -1 when
// by more than 10, else 0. leftColumn and rightColumn (optional) receive xL and xR.
int MeasureContourSymmetry(int W, int H, const GreyPlane& G, const GreyPlane& E,
                           int* leftColumn = nullptr, int* rightColumn = nullptr);
// Lighting balance, then the contour; an undecided contour is settled by the cheek edges.
bool CheckSymmetry(int W, int H, const GreyPlane& G, const GreyPlane& E);

// Hair-like edge texture at the top of the head band.
bool FindCrownTexture(int W, int H, const GreyPlane& E);
// The crown strip (columns 55..64, rows 20..59): the grey mean, the colour measure (a quarter of
// the mean of max + (max - min) over its pixels brighter than 64), and the means of its pixels
// below and above the grey mean (the mean itself where there are none).
struct CrownStrip {
    int32_t mean = 0, colour = 0, dark = 0, bright = 0;
    // The strip looks like hair or a plain crown: the texture is looked for.
    bool TextureRoute() const {
        return bright <= 235 && colour <= 58 &&
               ((colour <= 30 && mean <= 200) || dark <= 80 || 3 * dark / 2 <= bright);
    }
};
CrownStrip MeasureCrownStrip(const ColourPlane& colour, const GreyPlane& G);
// The colour distances (sums of the channels' differences) of the crown region to the regions
// beside the head on the left and on the right.
void CrownSideDistances(int W, int H, const ColourPlane& colour, const GreyPlane& E, int32_t& left,
                        int32_t& right);
// The crown's texture, or its colour matching the colour beside the head.
bool CheckCrown(int W, int H, const ColourPlane& colour, const GreyPlane& G, const GreyPlane& E);
// A region's colour for the crown's colour route (columns [x0, x1End), rows [y0, y1End)): the
// channel means, then the means over the pixels that carry an edge (E >= 32) and are not redder
// than the largest mean channel, when there are any. out is red, green, blue.
void CrownRegionColour(const ColourPlane& colour, const GreyPlane& E, int x0, int x1End, int y0,
                       int y1End, int32_t out[3]);

}  // namespace kestrova
