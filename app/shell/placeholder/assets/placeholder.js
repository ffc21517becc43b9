// Stands in for the front end's bundle: says hello to the host and shows the version.
const webkit = window.webkit?.messageHandlers?.vesk;

async function invoke(cmd, args = {}) {
  if (!webkit) throw new Error('no host bridge in this page');
  const answer = JSON.parse(await webkit.postMessage(JSON.stringify({ cmd, args })));
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok;
}

window.__veskDeliver ??= () => {};
invoke('bridge_ready')
  .then(() => invoke('get_app_version'))
  .then((version) => { document.getElementById('version').textContent = `Version ${version}`; })
  .catch(() => {});
