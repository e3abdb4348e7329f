// kestrova_peer_timing: time per photo, on the same photos in one run, of
//   decode    - decoding alone with the kit (the floor any registration pays),
//   kestrova  - the control's registration: ImageLoadURL, MakeFacialImage, Determination,
//   kestrova precise - the same with PrecisePupils set (second chances, the pupil model),
//   precise stage - the pupil model alone on the face the described run found, with the facial
//               images made again from its pupils (per face),
//   opencv    - OpenCV's Haar face cascade, then its eye cascade inside the largest face,
//   dlib      - dlib's HOG face detector, then its 68-point shape predictor on the largest face.
// Every system runs on one thread and gets the photo already in memory except the two that read
// files themselves (decode and kestrova). The peers are measuring sticks only; this program is a
// benchmark and never part of the product.
//
// usage: kestrova_peer_timing [--repeat N] [--model FILE] PHOTO...   prints one Markdown table on
// stdout; --model times the control with another face classifier than the built-in one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "engine/Engine.h"
#include "engine/EngineState.h"
#include "engine/FaceClassifier.h"
#include "hosts/cli/HeadlessSite.h"
#include "hosts/cli/ModelFile.h"

namespace {

using Clock = std::chrono::steady_clock;

// A steady clock never runs backwards when the system time is adjusted, so a sample cannot come
// out negative. The double keeps fractions: 1500 microseconds give 1.5.
double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes its own copy, so sorting leaves the caller's samples in measured order. An even count
// averages the two middle values: {10, 1, 4, 2} sorts to {1, 2, 4, 10} and gives 3. No samples
// give 0, which main turns into "-" in the ratio column.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// ms gets one entry per photo and repeat, while found grows only in a photo's first repeat and so
// counts photos.
struct Tally {
    std::vector<double> ms;
    int found = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int repeat = 3;
    std::vector<std::string> photos;
    std::string model;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--model" && i + 1 < argc)
            model = argv[++i];
        else
            photos.push_back(a);
    }
    if (photos.empty()) {
        std::fprintf(stderr, "usage: kestrova_peer_timing [--repeat N] [--model FILE] PHOTO...\n");
        return 2;
    }
    if (!kestrova::ModuleStartup()) {
        std::fprintf(stderr, "Kestrova Initialization Fail\n");
        return 1;
    }
    if (!model.empty() && !kestrova::UseFaceClassifierFile(model)) {
        std::fprintf(stderr, "%s is not a face classifier\n", model.c_str());
        return 1;
    }
    cv::setNumThreads(1);
    cv::CascadeClassifier face(
        "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml");
    cv::CascadeClassifier eye("/usr/share/opencv4/haarcascades/haarcascade_eye.xml");
    dlib::frontal_face_detector hog = dlib::get_frontal_face_detector();
    dlib::shape_predictor shape;
    try {
        dlib::deserialize("/usr/share/dlib/shape_predictor_68_face_landmarks.dat") >> shape;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dlib shape predictor: %s\n", e.what());
        return 1;
    }
    if (face.empty() || eye.empty()) {
        std::fprintf(stderr, "OpenCV cascades not found (package opencv-data)\n");
        return 1;
    }

    std::map<std::string, Tally> t;
    for (const std::string& file : photos) {
        cv::Mat grey = cv::imread(file, cv::IMREAD_GRAYSCALE);
        if (grey.empty()) {
            std::fprintf(stderr, "skipping %s: OpenCV cannot read it\n", file.c_str());
            continue;
        }
        for (int r = 0; r < repeat; ++r) {
            const bool first = r == 0;
            {
                auto t0 = Clock::now();
                kestrova::KitImage img;
                bool ok = img.Load(file);
                t["decode"].ms.push_back(MsSince(t0));
                if (first && ok) ++t["decode"].found;
            }
            {
                auto t0 = Clock::now();
                kestrova::CActiveKestrovaCtrl ctrl;
                kestrova::HeadlessSite site(false);
                ctrl.SetSite(&site);
                ctrl.m_silentMode = true;
                ctrl.m_inputImageURL = file;
                bool ok = ctrl.ImageLoadURL() && ctrl.MakeFacialImage();
                if (ok) ctrl.Determination();
                t["kestrova"].ms.push_back(MsSince(t0));
                if (first && ok) ++t["kestrova"].found;
                if (ok && kestrova::PupilModelLoaded()) {
                    using namespace kestrova;
                    auto t1 = Clock::now();
                    WorkingImage& w = MutableWorkingImage();
                    FaceResult& face = GetFaceResult(0);
                    EnginePoint l = face.leftEye, r = face.rightEye;
                    if (PlacePrecisePupils(EngineData().pupils, w.width, w.height, w.grey, l, r)) {
                        MakeGreyFacialImage(w.width, w.height, w.grey, kGreyFacialWidth,
                                            kGreyFacialHeight, face.greyFacial, l.x, l.y, r.x, r.y);
                        FaceBoxCorners(w.width, w.height, face.box, l.x, l.y, r.x, r.y);
                        MakeColourFacialImage(w.width, w.height, w.colour, kFacialWidth,
                                              kFacialHeight, face.colourFacial, l.x, l.y, r.x, r.y);
                    }
                    t["precise stage"].ms.push_back(MsSince(t1));
                    if (first) ++t["precise stage"].found;
                }
            }
            {
                auto t0 = Clock::now();
                kestrova::CActiveKestrovaCtrl ctrl;
                kestrova::HeadlessSite site(false);
                ctrl.SetSite(&site);
                ctrl.m_silentMode = true;
                ctrl.m_precisePupils = true;
                ctrl.m_inputImageURL = file;
                bool ok = ctrl.ImageLoadURL() && ctrl.MakeFacialImage();
                if (ok) ctrl.Determination();
                t["kestrova precise"].ms.push_back(MsSince(t0));
                if (first && ok) ++t["kestrova precise"].found;
            }
            {
                auto t0 = Clock::now();
                std::vector<cv::Rect> faces;
                face.detectMultiScale(grey, faces, 1.1, 3, 0, cv::Size(30, 30));
                if (!faces.empty()) {
                    cv::Rect box = *std::max_element(
                        faces.begin(), faces.end(),
                        [](const cv::Rect& a, const cv::Rect& b) { return a.area() < b.area(); });
                    cv::Rect upper(box.x, box.y, box.width, box.height * 6 / 10);
                    std::vector<cv::Rect> eyes;
                    eye.detectMultiScale(grey(upper), eyes, 1.1, 3, 0,
                                         cv::Size(box.width / 10, box.width / 10));
                }
                t["opencv"].ms.push_back(MsSince(t0));
                if (first && !faces.empty()) ++t["opencv"].found;
            }
            {
                auto t0 = Clock::now();
                dlib::cv_image<unsigned char> img(cvIplImage(grey));
                std::vector<dlib::rectangle> faces = hog(img);
                if (!faces.empty()) {
                    dlib::rectangle box = *std::max_element(
                        faces.begin(), faces.end(),
                        [](const auto& a, const auto& b) { return a.area() < b.area(); });
                    dlib::full_object_detection s = shape(img, box);
                    (void)s;
                }
                t["dlib"].ms.push_back(MsSince(t0));
                if (first && !faces.empty()) ++t["dlib"].found;
            }
        }
    }
    const double ours = Median(t["kestrova"].ms);
    std::printf("| system | photos | face found | median ms/photo | vs kestrova |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const char* sys :
         {"decode", "kestrova", "kestrova precise", "precise stage", "opencv", "dlib"}) {
        const Tally& a = t[sys];
        const size_t n = a.ms.size() / size_t(repeat);
        const double m = Median(a.ms);
        std::printf("| %s | %zu | %s | %.2f | %s |\n", sys, n,
                    std::string(sys) == "decode"
                        ? "-"
                        : (std::to_string(a.found) + "/" + std::to_string(n)).c_str(),
                    m, ours > 0 ? (std::to_string(m / ours).substr(0, 5) + " x").c_str() : "-");
    }
    kestrova::ModuleShutdown();
    return 0;
}
