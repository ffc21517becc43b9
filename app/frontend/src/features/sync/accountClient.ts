// The page's way to the account service: the app core holds the account
// session and makes the request; the page sees the status and the JSON body.
import { inShell, invoke } from '../../bridge'

export const ACCOUNT_SESSION_EVENT = 'vesk:account-session-changed'

export interface AccountResponse {
  status: number
  /** The parsed JSON answer; null when it was not JSON. */
  body: any | null
}

export function accountRequest(method: 'GET' | 'PUT', path: string, body?: unknown): Promise<AccountResponse> {
  return invoke<AccountResponse>('account_request', body === undefined ? { method, path } : { method, path, body })
}

/** Whether this device has an account session; no shell or no answer counts as none. */
export async function accountSessionExists(): Promise<boolean> {
  if (!inShell()) return false
  try {
    const r = await invoke<{ signed_in?: unknown } | null>('account_session_status')
    return r?.signed_in === true
  } catch {
    return false
  }
}
