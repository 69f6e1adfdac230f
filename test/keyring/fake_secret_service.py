#!/usr/bin/python3
"""A small Secret Service for tests, on the session bus named by DBUS_SESSION_BUS_ADDRESS.

It keeps one collection ("login") in memory and answers the calls otk makes. Options choose
what a real service may do that gnome-keyring does not do headless: a locked collection whose
unlock prompt is accepted, dismissed, never answered, answered right after the Prompt reply,
answered by a foreign connection first, or ended by the service leaving the bus; prompts for
CreateItem and Delete; a collection list without "login", or one that cannot be read.

The interface test.FakeSecretService on /org/freedesktop/secrets reports what happened:
OpenSessions() (the sessions opened and not closed), Items() (label, attributes, content type and
value of every item). Prints "ready" once it owns org.freedesktop.secrets.
"""
import argparse
import os
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BASE = '/org/freedesktop/secrets'
LOGIN = BASE + '/collection/login'
ALIAS = BASE + '/aliases/default'
SERVICE_IFACE = 'org.freedesktop.Secret.Service'
COLLECTION_IFACE = 'org.freedesktop.Secret.Collection'
ITEM_IFACE = 'org.freedesktop.Secret.Item'
SESSION_IFACE = 'org.freedesktop.Secret.Session'
PROMPT_IFACE = 'org.freedesktop.Secret.Prompt'
PROPS_IFACE = 'org.freedesktop.DBus.Properties'
TEST_IFACE = 'test.FakeSecretService'

parser = argparse.ArgumentParser()
parser.add_argument('--locked', action='store_true', help='the collection starts locked')
parser.add_argument('--prompt', default='accept',
                    choices=['accept', 'immediate', 'dismiss', 'never', 'forge', 'other', 'vanish'])
parser.add_argument('--change-prompts', action='store_true',
                    help='CreateItem and Delete return a prompt too')
parser.add_argument('--collections', default='login', choices=['login', 'no-login', 'unreadable'])
opts = parser.parse_args()

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
state = {'locked': opts.locked, 'sessions': set(), 'next': 0}
items = {}  # path -> Item


def new_path(kind):
    state['next'] += 1
    return '%s/%s/p%d' % (BASE, kind, state['next'])


class Failed(dbus.DBusException):
    def __init__(self, name, text):
        super().__init__(text)
        self._dbus_error_name = name


def check_unlocked():
    if state['locked']:
        raise Failed('org.freedesktop.Secret.Error.IsLocked', 'collection is locked')


class Prompt(dbus.service.Object):
    """Runs `action` (which gives the result variant) when the prompt is accepted."""

    def __init__(self, action):
        self.path = new_path('prompt')
        self.action = action
        super().__init__(bus, self.path)

    def accept(self):
        self.Completed(False, self.action())
        return False

    def dismiss(self):
        self.Completed(True, dbus.Array([], signature='o'))
        return False

    @dbus.service.method(PROMPT_IFACE, in_signature='s', sender_keyword='caller')
    def Prompt(self, window_id, caller=None):
        mode = opts.prompt
        if mode == 'accept':
            GLib.timeout_add(100, self.accept)
        elif mode == 'immediate':
            # Runs as soon as the reply to this call has gone out.
            GLib.idle_add(self.accept)
        elif mode == 'dismiss':
            GLib.idle_add(self.dismiss)
        elif mode == 'other':
            GLib.idle_add(lambda: self.Other() or False)
        elif mode == 'vanish':
            GLib.timeout_add(50, lambda: os._exit(0))
        elif mode == 'forge':
            # Another connection claims the prompt ended: once to everyone, once to the caller.
            forger = dbus.bus.BusConnection(os.environ['DBUS_SESSION_BUS_ADDRESS'])
            for destination in (None, caller):
                msg = dbus.lowlevel.SignalMessage(self.path, PROMPT_IFACE, 'Completed')
                if destination:
                    msg.set_destination(destination)
                msg.append(True, dbus.Array([], signature='o'), signature='bv')
                forger.send_message(msg)
            forger.flush()
            state['forger'] = forger
            GLib.timeout_add(200, self.accept)
        # 'never': silent until Dismiss.

    @dbus.service.method(PROMPT_IFACE)
    def Dismiss(self):
        self.dismiss()

    @dbus.service.signal(PROMPT_IFACE, signature='bv')
    def Completed(self, dismissed, result):
        pass

    @dbus.service.signal(PROMPT_IFACE)
    def Other(self):
        pass


class Item(dbus.service.Object):
    def __init__(self, path, label, attributes, value, content_type):
        super().__init__(bus, path)
        self.path = path
        self.label, self.attributes = label, attributes
        self.value, self.content_type = value, content_type

    @dbus.service.method(ITEM_IFACE, in_signature='o', out_signature='(oayays)')
    def GetSecret(self, session):
        check_unlocked()
        if session not in state['sessions']:
            raise Failed('org.freedesktop.Secret.Error.NoSession', 'no such session')
        return (session, dbus.ByteArray(b''), dbus.ByteArray(self.value), 'text/plain')

    @dbus.service.method(ITEM_IFACE, out_signature='o')
    def Delete(self):
        check_unlocked()

        def delete():
            items.pop(self.path, None)
            self.remove_from_connection()
            return dbus.Array([], signature='o')
        if opts.change_prompts:
            return Prompt(delete).path
        delete()
        return '/'


class Collection(dbus.service.Object):
    SUPPORTS_MULTIPLE_OBJECT_PATHS = True

    def matching(self, attributes):
        return [p for p, it in items.items()
                if all(it.attributes.get(k) == v for k, v in attributes.items())]

    @dbus.service.method(COLLECTION_IFACE, in_signature='a{ss}', out_signature='ao')
    def SearchItems(self, attributes):
        return dbus.Array(self.matching(attributes), signature='o')

    @dbus.service.method(COLLECTION_IFACE, in_signature='a{sv}(oayays)b', out_signature='oo')
    def CreateItem(self, properties, secret, replace):
        check_unlocked()
        session, _params, value, content_type = secret
        if session not in state['sessions']:
            raise Failed('org.freedesktop.Secret.Error.NoSession', 'no such session')
        label = str(properties.get('org.freedesktop.Secret.Item.Label', ''))
        attributes = {str(k): str(v) for k, v in
                      properties.get('org.freedesktop.Secret.Item.Attributes', {}).items()}

        def create():
            existing = self.matching(attributes) if replace else []
            if existing:
                it = items[existing[0]]
                it.label, it.value, it.content_type = label, bytes(value), str(content_type)
                return dbus.ObjectPath(it.path)
            path = new_path('collection/login')
            items[path] = Item(path, label, attributes, bytes(value), str(content_type))
            return dbus.ObjectPath(path)
        if opts.change_prompts:
            return ('/', Prompt(create).path)
        return (create(), '/')


class Service(dbus.service.Object):
    @dbus.service.method(PROPS_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, prop):
        if opts.collections == 'unreadable' or (interface, prop) != (SERVICE_IFACE, 'Collections'):
            raise Failed('org.freedesktop.DBus.Error.UnknownProperty', 'no such property')
        paths = [LOGIN] if opts.collections == 'login' else [BASE + '/collection/session']
        return dbus.Array(paths, signature='o')

    @dbus.service.method(SERVICE_IFACE, in_signature='sv', out_signature='vo')
    def OpenSession(self, algorithm, _input):
        if algorithm != 'plain':
            raise Failed('org.freedesktop.DBus.Error.NotSupported', 'algorithm not supported')
        path = new_path('session')
        state['sessions'].add(path)
        Session(path)
        return (dbus.String('', variant_level=1), path)

    @dbus.service.method(SERVICE_IFACE, in_signature='ao', out_signature='aoo')
    def Unlock(self, objects):
        if not state['locked']:
            return (dbus.Array(objects, signature='o'), '/')

        def unlock():
            state['locked'] = False
            return dbus.Array(objects, signature='o')
        return (dbus.Array([], signature='o'), Prompt(unlock).path)

    @dbus.service.method(TEST_IFACE, out_signature='ao')
    def OpenSessions(self):
        return dbus.Array(sorted(state['sessions']), signature='o')

    @dbus.service.method(TEST_IFACE, out_signature='a(sa{ss}say)')
    def Items(self):
        return [(it.label, it.attributes, it.content_type, dbus.ByteArray(it.value))
                for it in items.values()]


class Session(dbus.service.Object):
    def __init__(self, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method(SESSION_IFACE)
    def Close(self):
        state['sessions'].discard(self.path)
        self.remove_from_connection()


Service(bus, BASE)
collection = Collection()
collection.add_to_connection(bus, LOGIN)
collection.add_to_connection(bus, ALIAS)
# The name comes last, so that a client never finds the service half built.
name = dbus.service.BusName('org.freedesktop.secrets', bus, do_not_queue=True)
print('ready', flush=True)
GLib.MainLoop().run()
