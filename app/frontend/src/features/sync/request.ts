// Asks the settings sync to upload soon, after a preference or a profile
// changed. The sync module is loaded on first use (it depends on the stores
// that call this), and nothing here ever fails the caller.
export function requestSyncPush() {
  import('./store')
    .then((m) => m.useSyncStore().schedulePush())
    .catch(() => {})
}
