// The page's service-worker registration. This build registers none: it
// never reports a waiting version and its update check does nothing, so the
// reload prompt never appears. A real worker would keep this interface.
export interface Registration {
  /** Resolves true when a new version waits to be activated. */
  needRefresh: () => boolean
  /** Asks the host for a newer version. */
  update: () => Promise<void>
  /** Activates the waiting version and reloads the page. */
  activateAndReload: () => Promise<void>
}

export function registerServiceWorker(): Registration | null {
  return {
    needRefresh: () => false,
    update: async () => {},
    activateAndReload: async () => {},
  }
}
