#!/bin/sh
# Sets up, builds and starts the server in run/, a working folder seeded from
# the embedded default data folder (data/). Extra arguments go to the server.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
mkdir -p run
cp -R -n data/. run/
cd run
exec ../build/code/server/brickserver "$@"
