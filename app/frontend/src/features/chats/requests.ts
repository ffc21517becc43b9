// A new-chat request made before /chats is mounted: the view loads on
// demand, so the request waits here until it takes it.
export interface NewChatRequest { workspaceKind?: string; workspaceDir?: string; projectId?: string }
let pending: NewChatRequest | null = null
export function leaveNewChatRequest(r: NewChatRequest | undefined) {
  pending = r ?? {}
}
export function takeNewChatRequest(): NewChatRequest | null {
  const r = pending
  pending = null
  return r
}
