// The machine spends a run in one call of its instruction loop, and V8 moves
// a wasm function from its baseline code to optimized code only for later
// calls: under node, where each run is a process of its own, zvr's module is
// compiled optimized from the start instead.
require('v8').setFlagsFromString('--no-liftoff');
