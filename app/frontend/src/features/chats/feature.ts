// The chats feature: the chats view, its tree in the navigation column, the
// chat events, and the agent notifications whose click opens a chat or a
// session.
import { defineAsyncComponent } from 'vue'
import type { Router } from 'vue-router'
import { defineFeature } from '../../app/features'
import { later, laterStoreEvents } from '../../app/later'
import { featureRoute } from '../../app/routeTable'
import { VeskEvent as E } from '../../bridge/events.generated'
import { setNotificationOpeners, setNotificationRouter, useNotificationsStore } from '../notifications/store'
import { useWorkspaceStore } from '../workspace/store'

const store = later(() => import('./store'))

// A notification's target: a chat opens on /chats, a session in the workspace.
function setupNotifications(router: Router) {
  const notifications = useNotificationsStore()
  notifications.loadDetectionEnabled()
  setNotificationRouter(router)
  setNotificationOpeners({
    chat: async (chatId, r) => {
      await store.load().then((m) => m.useChatsStore().openChat(chatId)).catch(() => {})
      if (r && r.currentRoute.value.path !== '/chats') await r.push('/chats')
    },
    session: async (sessionId, r) => {
      useWorkspaceStore().openSession(sessionId)
      if (r && r.currentRoute.value.path !== '/workspace') await r.push('/workspace')
    },
  })
  return notifications.setupNotificationRouting() ?? undefined
}

export default defineFeature({
  id: 'chats',
  routes: [featureRoute('chats', () => import('./ChatsView.vue'))],
  events: () => ({
    ...laterStoreEvents(store, (m) => m.useChatsStore(), {
      [E.ChatList]: 'handleChatList',
      [E.ChatCreated]: 'handleChatCreated',
      [E.ChatUpdated]: 'handleChatUpdated',
      [E.ChatDeleted]: 'handleChatDeleted',
      [E.ChatHistory]: 'handleChatHistory',
      [E.ChatAttachmentStatuses]: 'handleChatAttachmentStatuses',
      [E.ChatDesignScreens]: 'handleChatDesignScreens',
      [E.McpServerList]: 'handleMcpServerList',
    }),
    [E.AgentIdle]: (p) => void useNotificationsStore().notifyAgentIdle(p),
  }),
  onDisconnected: () => store.run((m) => m.useChatsStore().clear()),
  navTrees: { chats: defineAsyncComponent(() => import('./ChatsTree.vue')) },
  setup: ({ router }) => setupNotifications(router),
})
