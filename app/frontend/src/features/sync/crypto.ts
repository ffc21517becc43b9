// End-to-end encryption of the synced data: a key derived from the user's
// passphrase (PBKDF2-SHA256 to AES-GCM 256, never extractable), a fresh IV per
// upload, and a verifier that proves a passphrase without the payload.
import { base64ToBytes, bytesToBase64 } from '../../lib/text'

export const DEFAULT_ITERATIONS = 600_000
export const SALT_BYTES = 16
export const IV_BYTES = 12
// The same on every device that shares data; changing it locks everyone out.
export const VERIFIER_TEXT = 'vesk-sync-verifier-v1'
export const NO_WEBCRYPTO = 'WebCrypto SubtleCrypto is unavailable in this environment'

export type Bytes = Uint8Array<ArrayBuffer>
const utf8 = new TextEncoder()

function subtle(): SubtleCrypto {
  const s = globalThis.crypto?.subtle
  if (!s) throw new Error(NO_WEBCRYPTO)
  return s
}

function random(n: number): Bytes {
  if (!globalThis.crypto?.getRandomValues) throw new Error(NO_WEBCRYPTO)
  return globalThis.crypto.getRandomValues(new Uint8Array(n))
}

export const newSalt = (): Bytes => random(SALT_BYTES)

export async function deriveKey(passphrase: string, salt: Bytes, iterations: number): Promise<CryptoKey> {
  const s = subtle()
  const base = await s.importKey('raw', utf8.encode(passphrase), 'PBKDF2', false, ['deriveKey'])
  return s.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  )
}

export async function encryptJson(key: CryptoKey, value: unknown): Promise<{ blob: string; iv: string }> {
  const iv = random(IV_BYTES)
  const sealed = await subtle().encrypt({ name: 'AES-GCM', iv }, key, utf8.encode(JSON.stringify(value)))
  return { blob: bytesToBase64(new Uint8Array(sealed)), iv: bytesToBase64(iv) }
}

export async function decryptJson(key: CryptoKey, blob: string, iv: string): Promise<unknown> {
  const plain = await subtle().decrypt({ name: 'AES-GCM', iv: base64ToBytes(iv) }, key, base64ToBytes(blob))
  return JSON.parse(new TextDecoder().decode(plain))
}

/** base64 of SHA-256 over the constant sealed under the key, with an IV taken from the salt. */
export async function computeVerifier(key: CryptoKey, salt: Bytes): Promise<string> {
  const s = subtle()
  const iv = new Uint8Array(await s.digest('SHA-256', salt)).slice(0, IV_BYTES)
  const sealed = await s.encrypt({ name: 'AES-GCM', iv }, key, utf8.encode(VERIFIER_TEXT))
  return bytesToBase64(new Uint8Array(await s.digest('SHA-256', sealed)))
}
