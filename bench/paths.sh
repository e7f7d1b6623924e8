# The build, the tools and the files that the examination benches share; sourced by
# bench/examine.sh and bench/batch.sh after they set `build`. Configures the build when it is
# missing, builds what the benches run, and names: cli, tool, fixtures, store, work, mib, small.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALIS_BUILD_GUI=OFF
fi
cmake --build "$build" --target tovalis-cli scan_tool trust_fixtures -j2 >/dev/null
cli="$build/src/cli/tovalis-cli"
tool="$build/bench/scan_tool"
fixtures="$build/tests/data/trust"
store="$fixtures/store.pem"
work="$build/bench/examine"
mkdir -p "$work/mixed"
mib=$((1 << 20))
small="$fixtures/unsigned.exe"
