// The UI kit: thin styled wrappers over the reka-ui primitives (or plain
// elements). Each marks its root with a `data-slot` name and merges the
// caller's classes with its own (`cn`). The few with behaviour of their own
// (Button, Input, Dialog, Card, Badge, Icon, SelectField) are files beside this.
import { defineComponent, h, mergeProps, type Component } from 'vue'
import {
  AlertDialogAction, AlertDialogCancel, AlertDialogContent, AlertDialogDescription, AlertDialogOverlay,
  AlertDialogPortal, AlertDialogRoot, AlertDialogTitle, AlertDialogTrigger,
  RadioGroupIndicator, RadioGroupItem, RadioGroupRoot,
  ContextMenuContent, ContextMenuItem, ContextMenuPortal, ContextMenuRoot, ContextMenuSeparator, ContextMenuTrigger,
  DialogClose, DialogContent, DialogDescription, DialogOverlay, DialogPortal, DialogRoot, DialogTitle, DialogTrigger,
  DropdownMenuContent, DropdownMenuItem, DropdownMenuPortal, DropdownMenuRoot, DropdownMenuSeparator, DropdownMenuTrigger,
  ScrollAreaRoot, ScrollAreaScrollbar, ScrollAreaThumb, ScrollAreaViewport,
  Separator as RekaSeparator,
  TabsContent, TabsList, TabsRoot, TabsTrigger,
  ToggleGroupItem, ToggleGroupRoot,
  TooltipContent, TooltipPortal, TooltipProvider, TooltipRoot, TooltipTrigger,
} from 'reka-ui'
import { Check, Minus, X } from 'lucide-vue-next'
import { cn } from '../../lib/text'

export { default as Button } from './Button.vue'
export { default as Badge } from './Badge.vue'
export { default as Card } from './Card.vue'
export { default as Dialog } from './Dialog.vue'
export { default as Input } from './Input.vue'
export { default as Icon } from './Icon.vue'

/** A wrapper of `inner` that names its slot and merges classes. */
function wrap(name: string, inner: Component | string, slot: string, base = ''): Component {
  return defineComponent({
    name,
    inheritAttrs: false,
    props: { class: { type: [String, Array, Object], default: undefined } },
    setup(props, { attrs, slots }) {
      return () => h(inner as any, { ...attrs, 'data-slot': slot, class: cn(base, props.class as any) }, slots)
    },
  })
}

// Card parts, for views that lay a card out themselves.
export const CardHeader = wrap('CardHeader', 'header', 'card-header', 'card-header')
export const CardTitle = wrap('CardTitle', 'h2', 'card-title', 'card-title')
export const CardDescription = wrap('CardDescription', 'p', 'card-description', 'card-description')
export const CardContent = wrap('CardContent', 'div', 'card-content', 'card-content')

// Dialog parts.
export const DialogRootKit = wrap('DialogRoot', DialogRoot, 'dialog')
export const DialogTriggerKit = wrap('DialogTrigger', DialogTrigger, 'dialog-trigger')
export const DialogOverlayKit = wrap('DialogOverlay', DialogOverlay, 'dialog-overlay', 'dialog-overlay')
export const DialogHeader = wrap('DialogHeader', 'header', 'dialog-header', 'dialog-header')
export const DialogFooter = wrap('DialogFooter', 'footer', 'dialog-footer', 'dialog-footer')
export const DialogTitleKit = wrap('DialogTitle', DialogTitle, 'dialog-title', 'dialog-title')
export const DialogDescriptionKit = wrap('DialogDescription', DialogDescription, 'dialog-description', 'dialog-description')
export const DialogContentKit = defineComponent({
  name: 'DialogContent',
  inheritAttrs: false,
  props: { class: { type: [String, Array, Object], default: undefined } },
  setup(props, { attrs, slots }) {
    return () =>
      h(DialogPortal, () => [
        h(DialogOverlay, { class: 'dialog-overlay', 'data-slot': 'dialog-overlay' }),
        h(DialogContent, { ...attrs, 'data-slot': 'dialog-content', class: cn('dialog-content', props.class as any) }, slots),
      ])
  },
})

// Alert dialog.
export const AlertDialog = wrap('AlertDialog', AlertDialogRoot, 'alert-dialog')
export const AlertDialogTriggerKit = wrap('AlertDialogTrigger', AlertDialogTrigger, 'alert-dialog-trigger')
export const AlertDialogContentKit = defineComponent({
  name: 'AlertDialogContent',
  inheritAttrs: false,
  props: { class: { type: [String, Array, Object], default: undefined } },
  setup(props, { attrs, slots }) {
    return () =>
      h(AlertDialogPortal, () => [
        h(AlertDialogOverlay, { class: 'dialog-overlay', 'data-slot': 'alert-dialog-overlay' }),
        h(AlertDialogContent, { ...attrs, 'data-slot': 'alert-dialog-content', class: cn('dialog-content', props.class as any) }, slots),
      ])
  },
})
export const AlertDialogHeader = wrap('AlertDialogHeader', 'header', 'alert-dialog-header', 'dialog-header')
export const AlertDialogFooter = wrap('AlertDialogFooter', 'footer', 'alert-dialog-footer', 'dialog-footer')
export const AlertDialogTitleKit = wrap('AlertDialogTitle', AlertDialogTitle, 'alert-dialog-title', 'dialog-title')
export const AlertDialogDescriptionKit = wrap('AlertDialogDescription', AlertDialogDescription, 'alert-dialog-description', 'dialog-description')
export const AlertDialogCancelKit = wrap('AlertDialogCancel', AlertDialogCancel, 'alert-dialog-cancel', 'btn btn-outline btn-size-default')
export const AlertDialogActionKit = wrap('AlertDialogAction', AlertDialogAction, 'alert-dialog-action', 'btn btn-default btn-size-default')

// Sheet: a dialog that slides in from a side (right unless given).
export const Sheet = wrap('Sheet', DialogRoot, 'sheet')
export const SheetTrigger = wrap('SheetTrigger', DialogTrigger, 'sheet-trigger')
export const SheetContent = defineComponent({
  name: 'SheetContent',
  inheritAttrs: false,
  props: {
    class: { type: [String, Array, Object], default: undefined },
    side: { type: String as () => 'left' | 'right' | 'top' | 'bottom', default: 'right' },
  },
  setup(props, { attrs, slots }) {
    return () =>
      h(DialogPortal, () => [
        h(DialogOverlay, { class: 'sheet-overlay', 'data-slot': 'sheet-overlay' }),
        h(DialogContent, { ...attrs, 'data-slot': 'sheet-content', class: cn('sheet-content', `sheet-${props.side}`, props.class as any) }, () => [
          slots.default?.(),
          h(DialogClose, { class: 'sheet-close icon-button', 'aria-label': 'Close' }, () => h(X, { size: 16 })),
        ]),
      ])
  },
})
export const SheetTitle = wrap('SheetTitle', DialogTitle, 'sheet-title', 'dialog-title')
export const SheetDescription = wrap('SheetDescription', DialogDescription, 'sheet-description', 'dialog-description')

// Tooltip.
export const TooltipProviderKit = wrap('TooltipProvider', TooltipProvider, 'tooltip-provider')
export const Tooltip = wrap('Tooltip', TooltipRoot, 'tooltip')
export const TooltipTriggerKit = wrap('TooltipTrigger', TooltipTrigger, 'tooltip-trigger')
export const TooltipContentKit = defineComponent({
  name: 'TooltipContent',
  inheritAttrs: false,
  props: { class: { type: [String, Array, Object], default: undefined } },
  setup(props, { attrs, slots }) {
    return () =>
      h(TooltipPortal, () =>
        h(TooltipContent, { sideOffset: 4, ...attrs, 'data-slot': 'tooltip-content', class: cn('tooltip-content', props.class as any) }, slots),
      )
  },
})

// Select: a field of our own (SelectField.ts), with its options.
export { SelectField, SelectOption } from './SelectField'

// Check box: `v-model` of a boolean; `indeterminate` shows a part of a set chosen.
// Drawn here rather than by the primitive library's, whose root (a dozen
// computed values, form and field lookups) and indicator made a list's
// first rows of check boxes cost several times their own markup: the same
// button, roles and states, and the same key behaviour (Space toggles, Enter
// does not).
export const Checkbox = defineComponent({
  name: 'Checkbox',
  inheritAttrs: false,
  props: {
    modelValue: { type: Boolean, default: false },
    indeterminate: { type: Boolean, default: false },
    disabled: { type: Boolean, default: false },
    class: { type: [String, Array, Object], default: undefined },
  },
  emits: ['update:modelValue'],
  setup(props, { attrs, emit }) {
    const preventEnter = (e: KeyboardEvent) => e.key === 'Enter' && e.preventDefault()
    return () => {
      const state = props.indeterminate ? 'indeterminate' : props.modelValue ? 'checked' : 'unchecked'
      return h(
        'button',
        mergeProps(attrs, {
          'data-slot': 'checkbox',
          class: cn('checkbox', props.class as any),
          type: 'button',
          role: 'checkbox',
          'aria-checked': props.indeterminate ? 'mixed' : props.modelValue,
          'aria-required': false,
          'data-state': state,
          'aria-disabled': props.disabled ? 'true' : undefined,
          'data-disabled': props.disabled ? '' : undefined,
          disabled: props.disabled,
          onKeydown: preventEnter,
          onClick: () => !props.disabled && emit('update:modelValue', props.indeterminate || !props.modelValue),
        }),
        state === 'unchecked'
          ? undefined
          : [h('span', { class: 'checkbox-indicator', 'data-state': state, 'data-disabled': props.disabled ? '' : undefined, style: { pointerEvents: 'none' } }, [h(props.indeterminate ? Minus : Check, { size: 12 })])],
      )
    }
  },
})

// Radio group: the root takes `v-model`; each item its `value`, named by the label around it.
export const RadioGroup = wrap('RadioGroup', RadioGroupRoot, 'radio-group')
export const RadioGroupItemKit = defineComponent({
  name: 'RadioGroupItem',
  inheritAttrs: false,
  props: { class: { type: [String, Array, Object], default: undefined } },
  setup(props, { attrs }) {
    return () =>
      h(RadioGroupItem as any, { ...attrs, 'data-slot': 'radio-group-item', class: cn('radio-item', props.class as any) }, () =>
        h(RadioGroupIndicator, { class: 'radio-indicator' }),
      )
  },
})

// Context menu.
export const ContextMenu = wrap('ContextMenu', ContextMenuRoot, 'context-menu')
export const ContextMenuTriggerKit = wrap('ContextMenuTrigger', ContextMenuTrigger, 'context-menu-trigger')
export const ContextMenuContentKit = defineComponent({
  name: 'ContextMenuContent',
  inheritAttrs: false,
  props: { class: { type: [String, Array, Object], default: undefined } },
  setup(props, { attrs, slots }) {
    return () =>
      h(ContextMenuPortal, () =>
        h(ContextMenuContent, { ...attrs, 'data-slot': 'context-menu-content', class: cn('menu-content', props.class as any) }, slots),
      )
  },
})
export const ContextMenuItemKit = wrap('ContextMenuItem', ContextMenuItem, 'context-menu-item', 'menu-item')
export const ContextMenuSeparatorKit = wrap('ContextMenuSeparator', ContextMenuSeparator, 'context-menu-separator', 'menu-separator')

// Dropdown menu.
export const DropdownMenu = wrap('DropdownMenu', DropdownMenuRoot, 'dropdown-menu')
export const DropdownMenuTriggerKit = wrap('DropdownMenuTrigger', DropdownMenuTrigger, 'dropdown-menu-trigger')
export const DropdownMenuPortalKit = wrap('DropdownMenuPortal', DropdownMenuPortal, 'dropdown-menu-portal')
export const DropdownMenuContentKit = defineComponent({
  name: 'DropdownMenuContent',
  inheritAttrs: false,
  props: { class: { type: [String, Array, Object], default: undefined } },
  setup(props, { attrs, slots }) {
    return () =>
      h(DropdownMenuPortal, () =>
        h(DropdownMenuContent, { sideOffset: 4, ...attrs, 'data-slot': 'dropdown-menu-content', class: cn('menu-content', props.class as any) }, slots),
      )
  },
})
export const DropdownMenuItemKit = wrap('DropdownMenuItem', DropdownMenuItem, 'dropdown-menu-item', 'menu-item')
export const DropdownMenuSeparatorKit = wrap('DropdownMenuSeparator', DropdownMenuSeparator, 'dropdown-menu-separator', 'menu-separator')

// Tabs.
export const Tabs = wrap('Tabs', TabsRoot, 'tabs', 'kit-tabs')
export const TabsListKit = wrap('TabsList', TabsList, 'tabs-list', 'tabs-list')
export const TabsTriggerKit = wrap('TabsTrigger', TabsTrigger, 'tabs-trigger', 'tabs-trigger')
export const TabsContentKit = wrap('TabsContent', TabsContent, 'tabs-content', 'tabs-content')

// Toggle group: a row of buttons of which one is pressed (a view mode).
export const ToggleGroup = wrap('ToggleGroup', ToggleGroupRoot, 'toggle-group', 'toggle-group')
export const ToggleGroupItemKit = wrap('ToggleGroupItem', ToggleGroupItem, 'toggle-group-item', 'toggle-item')

// Table: the table sits in a scrolling container.
export const Table = defineComponent({
  name: 'Table',
  inheritAttrs: false,
  props: { class: { type: [String, Array, Object], default: undefined } },
  setup(props, { attrs, slots }) {
    return () =>
      h('div', { class: 'table-container', 'data-slot': 'table-container' }, [
        h('table', { ...attrs, 'data-slot': 'table', class: cn('table', props.class as any) }, slots.default?.()),
      ])
  },
})
export const TableHeader = wrap('TableHeader', 'thead', 'table-header')
export const TableBody = wrap('TableBody', 'tbody', 'table-body')
export const TableRow = wrap('TableRow', 'tr', 'table-row')
export const TableHead = wrap('TableHead', 'th', 'table-head')
export const TableCell = wrap('TableCell', 'td', 'table-cell')

// Form fields (the input, with its composition rule, is Input.vue).
export const Textarea = wrap('Textarea', 'textarea', 'textarea', 'input textarea')
export const Label = wrap('Label', 'label', 'label', 'label')

// Layout.
export const Separator = wrap('Separator', RekaSeparator, 'separator', 'separator')
export const ScrollArea = defineComponent({
  name: 'ScrollArea',
  inheritAttrs: false,
  props: { class: { type: [String, Array, Object], default: undefined } },
  setup(props, { attrs, slots }) {
    return () =>
      h(ScrollAreaRoot, { ...attrs, 'data-slot': 'scroll-area', class: cn('scroll-area', props.class as any) }, () => [
        h(ScrollAreaViewport, { class: 'scroll-area-viewport', 'data-slot': 'scroll-area-viewport' }, () => slots.default?.()),
        h(ScrollAreaScrollbar, { orientation: 'vertical', class: 'scroll-bar', 'data-slot': 'scroll-area-scrollbar' }, () =>
          h(ScrollAreaThumb, { class: 'scroll-thumb' }),
        ),
      ])
  },
})
/** The navigation column's frame: header, body and footer with separators between. */
export const NavColumn = defineComponent({
  name: 'NavColumn',
  inheritAttrs: false,
  props: { class: { type: [String, Array, Object], default: undefined } },
  setup(props, { attrs, slots }) {
    return () =>
      h('aside', { ...attrs, 'data-slot': 'nav-column', class: cn('nav', props.class as any) }, [
        h('header', { class: 'nav-header', 'data-slot': 'nav-column-header' }, slots.header?.()),
        h('nav', { class: 'nav-list', 'data-slot': 'nav-column-body' }, slots.default?.()),
        h('footer', { class: 'nav-footer', 'data-slot': 'nav-column-footer' }, slots.footer?.()),
        slots.edge?.(),
      ])
  },
})
