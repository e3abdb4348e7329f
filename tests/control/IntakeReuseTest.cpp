// Handing the engine a photo it already holds, untouched on both sides, keeps the working images
// instead of taking the photo in again; any change to the photo or to the working images (the
// facial image run tidies the colour image's background) makes the next hand-over take it anew.
#include <gtest/gtest.h>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "engine/Engine.h"
#include "hosts/cli/HeadlessSite.h"
#include "imaging/KitImage.h"

namespace kestrova {
namespace {

KitImage Picture(int w, int h, int seed) {
    KitImage p;
    EXPECT_TRUE(p.Create(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.SetPixelColor(x, y,
                            MakeColour(uint8_t(x * 3 + seed), uint8_t(y * 5), uint8_t(x ^ y)));
    return p;
}

// The working colour image equals the photo (kit rows count from the bottom).
bool WorkingIsThePhoto(const KitImage& photo) {
    const WorkingImage& w = GetWorkingImage();
    if (w.width != photo.Width() || w.height != photo.Height()) return false;
    for (int x = 0; x < w.width; ++x)
        for (int y = 0; y < w.height; ++y) {
            const RgbQuad q = photo.GetPixelColor(x, w.height - 1 - y);
            const Rgb c = w.colour(x, y);
            if (c.red != q.red || c.green != q.green || c.blue != q.blue) return false;
        }
    return true;
}

TEST(IntakeReuse, OnlyAnUntouchedPhotoAndEngineSkipTheIntake) {
    ASSERT_TRUE(ModuleStartup());
    HeadlessSite site(false);
    CActiveKestrovaCtrl a, b;
    a.SetSite(&site);
    b.SetSite(&site);
    a.m_silentMode = b.m_silentMode = true;
    a.m_photo = Picture(320, 400, 1);
    b.m_photo = Picture(320, 400, 2);

    a.PassPhotoToEngine();
    const uint64_t taken = WorkingImageVersion();
    ASSERT_TRUE(WorkingIsThePhoto(a.m_photo));
    a.PassPhotoToEngine();
    EXPECT_EQ(WorkingImageVersion(), taken) << "the same photo was taken in again";

    // A copy of the photo holds the same pixels: still nothing to take in.
    a.m_photo = KitImage(a.m_photo);
    a.PassPhotoToEngine();
    EXPECT_EQ(WorkingImageVersion(), taken);

    // One pixel of the photo changed.
    a.m_photo.SetPixelColor(10, 10, MakeColour(1, 2, 3));
    a.PassPhotoToEngine();
    EXPECT_NE(WorkingImageVersion(), taken);
    EXPECT_TRUE(WorkingIsThePhoto(a.m_photo));

    // The working images written behind the control's back (as normalization tidies them).
    TidyBackground(GetWorkingImage().width, GetWorkingImage().height, MutableWorkingImage().colour);
    MutableWorkingImage().colour(0, 0) = Rgb{9, 9, 9};
    a.PassPhotoToEngine();
    EXPECT_TRUE(WorkingIsThePhoto(a.m_photo));

    // Another control's photo in between.
    b.PassPhotoToEngine();
    EXPECT_TRUE(WorkingIsThePhoto(b.m_photo));
    a.PassPhotoToEngine();
    EXPECT_TRUE(WorkingIsThePhoto(a.m_photo));

    // A stop and a start of the engine.
    ModuleShutdown();
    ASSERT_TRUE(ModuleStartup());
    a.PassPhotoToEngine();
    EXPECT_TRUE(WorkingIsThePhoto(a.m_photo));
}

TEST(KitImageContentId, ChangesWithEveryChangeAndIsSharedByCopies) {
    KitImage a = Picture(6, 5, 3);
    const uint64_t id = a.ContentId();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(a.ContentId(), id);
    KitImage copy(a);
    EXPECT_EQ(copy.ContentId(), id);
    copy.SetPixelColor(0, 0, MakeColour(7, 7, 7));
    EXPECT_NE(copy.ContentId(), id);
    EXPECT_EQ(a.ContentId(), id) << "the original did not change";
    for (auto change :
         {+[](KitImage& i) {
              i.SetPixelColor(1, 1, RgbQuad{1, 2, 3, 0});
          },
          +[](KitImage& i) { i.Rotate(90); }, +[](KitImage& i) { i.Rotate180(); },
          +[](KitImage& i) { i.MirrorHorizontal(); }, +[](KitImage& i) { i.Create(6, 5); },
          +[](KitImage& i) { i = Picture(6, 5, 3); }}) {
        KitImage i = Picture(6, 5, 3);
        const uint64_t before = i.ContentId();
        change(i);
        EXPECT_NE(i.ContentId(), before);
    }
    KitImage empty;
    EXPECT_EQ(empty.ContentId(), 0u);
    a.Destroy();
    EXPECT_EQ(a.ContentId(), 0u);
}

}  // namespace
}  // namespace kestrova
