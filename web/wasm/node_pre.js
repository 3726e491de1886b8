// Under node the wasm tools see the process environment (SWITCHAR), as the
// native ones do (a tool that reads no variable has no ENV).
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  if (typeof ENV == 'undefined') return;
  for (var name in process.env) ENV[name] = process.env[name];
});
