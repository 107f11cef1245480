#!/usr/bin/env bash
# Installs what the build needs when it is missing (scripts/setup.sh: no test peer, no server),
# builds what the system delivers (the libraries and the gpi program, all that `cmake --install
# build` installs) and the example control program in build/, configured without tests (they are
# test.sh's, so CTest finds none there), and runs the main job: the example plays a short
# schedule on two line sources through a broadcast task manager and prints every status change,
# once with each manager variant.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "==> installing what is missing"
./scripts/setup.sh

jobs=$(nproc)
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
echo "==> configuring build/"
cmake -S . -B build -G Ninja -DKEST_TESTS=OFF "${launcher[@]}" >/dev/null
echo "==> building the libraries, the gpi program and the example (build/bin/playout)"
cmake --build build --target deliverables playout -- -j "$jobs" -l "$((jobs * 3 / 2))"

for variant in 1 3; do
    echo "==> running the main job with the variant $variant task manager"
    build/bin/playout "$variant"
done
