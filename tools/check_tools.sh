#!/usr/bin/env bash
# Makes sure the build tools and libraries are present; installs the missing Debian packages
# when it can (as root with apt-get), otherwise stops and names them.
set -euo pipefail

need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)       # command-line parsing
[ -f /usr/include/nlopt.hpp ] || need+=(libnlopt-cxx-dev)   # the design optimiser
[ -f /usr/include/eigen3/Eigen/Dense ] || need+=(libeigen3-dev)  # dense linear algebra of the converged engine
command -v xmllint >/dev/null 2>&1 || need+=(libxml2-utils)  # the plot tests check the SVG with it
[ -f /usr/include/toml++/toml.h ] || need+=(libtomlplusplus-dev)  # the named description
# velmor serve: the HTTP server, the JSON of its API, npm to fetch the page's chart library (uPlot)
# at build time.
[ -f /usr/include/httplib.h ] || need+=(libcpp-httplib-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
command -v npm >/dev/null 2>&1 || need+=(npm)
# The drawings: STEP through Gmsh on OpenCASCADE (whose messenger is kept off standard output),
# DXF through dxflib, pkg-config to find dxflib; rsvg-convert to look at an SVG drawing.
[ -f /usr/include/gmsh.h ] || need+=(libgmsh-dev)
[ -f /usr/include/opencascade/Message.hxx ] || need+=(libocct-foundation-dev)
[ -f /usr/include/dxflib/dl_dxf.h ] || need+=(libdxflib-dev)
command -v pkg-config >/dev/null 2>&1 || need+=(pkg-config)
command -v rsvg-convert >/dev/null 2>&1 || need+=(librsvg2-bin)
# The Python module and its tests: Debian's interpreter, its headers, pybind11 and the packages
# the module and the tests import; setuptools, venv and pip for the installation from the root.
[ -x /usr/bin/python3 ] || need+=(python3)
[ -f /usr/include/pybind11/pybind11.h ] || need+=(pybind11-dev)
/usr/bin/python3 -c 'import sysconfig, os, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' 2>/dev/null \
  || need+=(python3-dev)
for module in numpy:python3-numpy skrf:python3-scikit-rf pytest:python3-pytest matplotlib:python3-matplotlib \
              distributed:python3-distributed ezdxf:python3-ezdxf gmsh:python3-gmsh \
              setuptools:python3-setuptools ensurepip:python3-venv pip:python3-pip; do
  /usr/bin/python3 -c "import ${module%%:*}" >/dev/null 2>&1 || need+=("${module#*:}")
done
# The browser test of the design page of `velmor serve`: Debian's chromium, headless, driven
# through its WebDriver by selenium.
command -v chromium >/dev/null 2>&1 || need+=(chromium)
command -v chromedriver >/dev/null 2>&1 || need+=(chromium-driver)
/usr/bin/python3 -c "import selenium" >/dev/null 2>&1 || need+=(python3-selenium)
for extra in "$@"; do
  case "$extra" in
    benchmark) [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev) ;;
    *) need+=("$extra") ;;
  esac
done

if [ ${#need[@]} -eq 0 ]; then exit 0; fi
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing: ${need[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >/dev/null \
    || { apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >/dev/null; }
  exit 0
fi
echo "missing Debian packages: ${need[*]} (install them with: sudo apt-get install ${need[*]})" >&2
exit 1
