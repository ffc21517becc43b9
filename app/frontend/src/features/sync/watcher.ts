// Ties the sync to the account session: with a session, unlock with the
// remembered passphrase or offer the synced data; without one, lock. A page
// that becomes visible again downloads what other devices changed.
import { ref } from 'vue'
import type { Router } from 'vue-router'
import { toast } from '../../lib/toast'
import { accountSessionExists } from './accountClient'
import { useSyncStore } from './store'

export const OFFER_TOAST_MS = 12_000

/** Whether this device has an account session, as last heard. */
export const accountSession = ref(false)

let follow: ((present: boolean) => void) | null = null
let heard = 0

/** The app core's `vesk:account-session-changed`. */
export function onAccountSessionChanged(p: { signed_in?: unknown }) {
  heard++
  follow?.(p?.signed_in === true)
}

export function startSyncWatcher(router: Router): () => void {
  const sync = useSyncStore()

  async function sessionIs(present: boolean) {
    accountSession.value = present
    if (!present) return sync.lock()
    if (sync.enabled && !sync.unlocked) {
      await sync.autoUnlock()
      return
    }
    if (!sync.enabled && (await sync.probeRemote()))
      toast.info('Synced data available on this account', {
        description: 'Unlock with your sync passphrase to restore your connection profiles and settings on this device.',
        duration: OFFER_TOAST_MS,
        action: { label: 'Unlock', onClick: () => void router.push({ name: 'settings', query: { tab: 'account' } }) },
      })
  }
  follow = (present) => void sessionIs(present).catch(() => {})

  // An event heard while the first answer is on its way is the newer word.
  const asked = heard
  void accountSessionExists().then((present) => {
    if (heard === asked) follow?.(present)
  })

  const onVisible = () => {
    if (document.visibilityState === 'visible' && sync.active) void sync.pull(false)
  }
  document.addEventListener('visibilitychange', onVisible)
  return () => {
    follow = null
    document.removeEventListener('visibilitychange', onVisible)
  }
}
