#!/bin/sh
# Installs every Debian package the server, its tests and its benchmarks need.
# Safe to run any number of times.
set -eu

PACKAGES="cmake g++ clang libclang-rt-14-dev lld make ninja-build pkg-config
libgtest-dev libgmock-dev libbenchmark-dev
libsdl2-dev libsdl2-net-dev libbullet-dev liblua5.4-dev
libcurl4-openssl-dev libassimp-dev libbearssl-dev libglm-dev
libboost-dev zlib1g-dev ca-certificates openssl python3"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
# shellcheck disable=SC2086
$SUDO apt-get install -y --no-install-recommends $PACKAGES
