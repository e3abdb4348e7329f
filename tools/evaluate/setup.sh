#!/bin/sh
# Installs the two peer detectors the evaluation tool measures against (Debian packages):
# OpenCV 4.6 with its Haar cascades, dlib 19.24 with its 68-point shape predictor model.
set -e
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update
$SUDO apt-get install -y libopencv-dev opencv-data libdlib-dev libdlib-data
