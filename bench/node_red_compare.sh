#!/usr/bin/env bash
# The runtime's link hop against a Node-RED flow doing the same hop
# (inject -> change -> function, the function calling the host's hook), both
# pinned to the same cores. Installs node-red with npm into the build tree;
# needs node (20) and npm on the PATH. Not part of the CI runs.
#   bench/node_red_compare.sh            cores 1,2
#   CORES=3 bench/node_red_compare.sh    one core
set -euo pipefail
cd "$(dirname "$0")/.."
cores=${CORES:-1,2}
build=build-bench
dir=$PWD/$build/node-red

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON \
  -DTARNWICK_BUILD_BENCH=ON -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target runtime_e2e_bench

mkdir -p "$dir/user"
[ -d "$dir/node_modules/node-red" ] || npm install --prefix "$dir" --no-audit --no-fund --loglevel=error node-red@4
cat > "$dir/hop.js" <<'JS'
// One inject -> change -> function hop; the function calls the hook.
const path = require("path");
const http = require("http");
const RED = require("node-red");

let count = 0, target = 0, wake = null;
const arrivals = [];
function hook(msg) {
  arrivals.push(process.hrtime.bigint() - msg.sent);
  if (++count >= target && wake) { const w = wake; wake = null; w(); }
}
const flow = [
  { id: "tab", type: "tab", label: "hop" },
  { id: "inj", z: "tab", type: "inject", props: [], repeat: "", once: false, wires: [["chg"]] },
  { id: "chg", z: "tab", type: "change", rules: [{ t: "set", p: "topic", pt: "msg", to: "B", tot: "str" }],
    wires: [["fn"]] },
  { id: "fn", z: "tab", type: "function", func: "global.get('hook')(msg); return null;", outputs: 0, wires: [] },
];
const settings = {
  userDir: path.join(__dirname, "user"), flowFile: "flows.json", httpAdminRoot: false, httpNodeRoot: false,
  functionGlobalContext: { hook }, logging: { console: { level: "error" } }, editorTheme: { tours: false },
};
require("fs").writeFileSync(path.join(settings.userDir, "flows.json"), JSON.stringify(flow));

async function send(n) {
  const inject = RED.nodes.getNode("inj");
  target = count + n;
  const done = new Promise((r) => { wake = r; });
  for (let i = 0; i < n; i++) inject.receive({ payload: i, sent: process.hrtime.bigint() });
  await done;
}
function percentile(xs, p) { const s = [...xs].sort((a, b) => (a < b ? -1 : 1)); return Number(s[Math.min(s.length - 1, Math.floor(s.length * p))]) / 1000; }

RED.init(http.createServer(), settings);
RED.start().then(async () => {
  while (!RED.nodes.getNode("fn")) await new Promise((r) => setTimeout(r, 50));
  for (let i = 0; i < 50; i++) await send(128);  // warm-up
  const start = process.hrtime.bigint();
  let sent = 0;
  while (process.hrtime.bigint() - start < 3000000000n) { await send(128); sent += 128; }
  const rate = sent / (Number(process.hrtime.bigint() - start) / 1e9);
  arrivals.length = 0;
  for (let i = 0; i < 2000; i++) await send(1);
  console.log(JSON.stringify({ rate, p50_us: percentile(arrivals, 0.5), p99_us: percentile(arrivals, 0.99) }));
  await RED.stop();
  process.exit(0);
});
JS

echo "== Node-RED (node $(node --version), cores $cores)"
nodered=$(taskset -c "$cores" node "$dir/hop.js" | tail -1)
echo "$nodered"
echo "== runtime (cores $cores)"
taskset -c "$cores" "$build/bench/runtime_e2e_bench" \
  --benchmark_filter='BM_(Throughput|LatencyIdle)<RuntimePath>' --benchmark_repetitions=3 \
  --benchmark_out="$build/node-red/runtime.json" --benchmark_out_format=json >/dev/null
python3 - "$build/node-red/runtime.json" "$nodered" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
def median(name, key):
    return next(b[key] for b in runs if b["name"] == name + "_median")
rate = median("BM_Throughput<RuntimePath>/real_time", "items_per_second")
p99 = median("BM_LatencyIdle<RuntimePath>/real_time", "p99_us")
red = json.loads(sys.argv[2])
print(f"runtime:  {rate:,.0f} events/s, idle p99 {p99:.1f} us")
print(f"Node-RED: {red['rate']:,.0f} events/s, idle p50 {red['p50_us']:.1f} us, p99 {red['p99_us']:.1f} us")
print(f"ratio:    {rate / red['rate']:.1f}x Node-RED's throughput")
PY
