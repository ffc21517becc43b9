// The remembered sync passphrase, kept by the app core in the platform's
// protected secret store. Any failure means "not remembered": the unlock
// then simply asks again, so nothing here ever throws.
import { invoke } from '../../bridge'

export async function rememberedPassphrase(): Promise<string | null> {
  try {
    const r = await invoke<{ passphrase?: unknown } | null>('sync_passphrase_get')
    return typeof r?.passphrase === 'string' && r.passphrase ? r.passphrase : null
  } catch {
    return null
  }
}

export async function rememberPassphrase(passphrase: string): Promise<boolean> {
  try {
    const r = await invoke<{ remembered?: unknown } | null>('sync_passphrase_set', { passphrase })
    return r?.remembered === true
  } catch {
    return false
  }
}

export async function forgetPassphrase(): Promise<void> {
  try {
    await invoke('sync_passphrase_delete')
  } catch {
    /* nothing remembered, nothing to forget */
  }
}
