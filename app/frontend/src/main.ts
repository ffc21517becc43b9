// The page's start-up, in order: theme, diagnostics, platform class,
// viewport, then the application with its store library and router; after
// its first frame, the modules of the other features.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import '@xterm/xterm/css/xterm.css'
import './styles.css'
import App from './App.vue'
import { useTheme } from './theme'
import { startDiagnostics } from './lib/diagnostics'
import { isAndroid } from './lib/platform'
import { installViewport } from './app/viewport'
import { createAppRouter } from './app/router'
import { inShell } from './bridge'
import { loadLaterModules } from './app/later'
import { afterFirstFrame } from './lib/firstFrame'

// The bridge picks its host first: the dev host's secret is in the address
// only until the router's first navigation.
inShell()
useTheme()
const router = createAppRouter()
startDiagnostics()
document.documentElement.classList.toggle('platform-android', isAndroid())
installViewport()
createApp(App).use(createPinia()).use(router).mount('#app')
// The feature modules the first screen does not use come once it is drawn.
afterFirstFrame(() => void loadLaterModules())
