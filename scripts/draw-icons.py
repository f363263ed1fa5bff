#!/usr/bin/env python3
"""Draws the built-in icons of src/res/icons/ as 32x32 PNGs from a few plain shapes.

Run it after changing a shape; the PNGs it writes are committed. Needs only the standard library.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 32
SAMPLES = 4  # per axis, for smooth edges

BLUE = (38, 110, 200)
GREEN = (46, 160, 67)
ORANGE = (230, 130, 30)
RED = (200, 50, 50)
GREY = (120, 120, 120)
DARK = (50, 55, 65)
WHITE = (255, 255, 255)
YELLOW = (240, 200, 40)
CLEAR = None  # paints transparency over earlier shapes


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    return lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def polygon(*points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result

    return inside


def line(x0, y0, x1, y1, width):
    length = math.hypot(x1 - x0, y1 - y0)

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * (x1 - x0) + (y - y0) * (y1 - y0)) / (length * length)))
        return math.hypot(x - (x0 + t * (x1 - x0)), y - (y0 + t * (y1 - y0))) <= width / 2

    return inside


def globe(colour):
    return [(circle(16, 16, 14), colour), (ring(16, 16, 14, 1.5), DARK), (rect(3, 15, 29, 17), WHITE),
            (ring(16, 16, 7, 1.5), WHITE)]


def arrows(up, down):
    return [(polygon((9, 3), (16, 12), (12, 12), (12, 29), (6, 29), (6, 12), (2, 12)), up),
            (polygon((23, 29), (30, 20), (26, 20), (26, 3), (20, 3), (20, 20), (16, 20)), down)]


def lamps(ed2k, kad):
    """The connection icons: the left lamp is eD2k, the right one Kad; grey not, orange low id, green high id."""
    colours = (GREY, ORANGE, GREEN)
    return [(circle(9, 16, 8), DARK), (circle(9, 16, 6.5), colours[ed2k]), (circle(23, 16, 8), DARK),
            (circle(23, 16, 6.5), colours[kad]), (circle(7, 13.5, 2), WHITE), (circle(21, 13.5, 2), WHITE)]


def gauge(needle_angle, colour):
    """A speedometer with its needle at the angle (degrees, 180 left to 0 right)."""
    a = math.radians(needle_angle)
    return [(circle(16, 19, 14), DARK), (circle(16, 19, 12), WHITE), (rect(2, 20, 30, 33), CLEAR),
            (rect(2, 20, 30, 22), DARK),
            (line(16, 19, 16 + 10 * math.cos(a), 19 - 10 * math.sin(a), 3), colour), (circle(16, 19, 2.5), DARK)]


def page(fill, lines):
    return [(rect(6, 2, 26, 30), DARK), (rect(7.5, 3.5, 24.5, 28.5), WHITE)] + [
        (rect(10, y, 22, y + 1.5), fill) for y in lines]


def running(shapes):
    return shapes + [(circle(25, 25, 6.5), WHITE), (circle(25, 25, 5), GREEN)]


def server_search():
    return [(rect(3, 14, 19, 22), DARK), (rect(3, 24, 19, 30), DARK), (circle(15, 18, 1.5), GREEN),
            (circle(15, 27, 1.5), GREEN), (ring(20, 10, 8, 3), BLUE), (line(14, 16, 10, 20, 3), BLUE)]


def kad_nodes(dx=0):
    return [(line(6 + dx, 8, 26, 10, 2), DARK), (line(6 + dx, 8, 14 + dx / 2, 26, 2), DARK),
            (line(26, 10, 14 + dx / 2, 26, 2), DARK), (circle(6 + dx, 8, 4), BLUE), (circle(26, 10, 4), GREEN),
            (circle(14 + dx / 2, 26, 4), ORANGE)]


# Later shapes paint over earlier ones.
ICONS = {
    "aaaovrixapp": [(circle(16, 16, 15), BLUE), (ring(16, 16, 10, 4), WHITE), (circle(16, 16, 3), YELLOW)],
    "trayconnected": [(circle(16, 16, 15), GREEN), (ring(16, 16, 10, 4), WHITE)],
    "traylowid": [(circle(16, 16, 15), ORANGE), (ring(16, 16, 10, 4), WHITE)],
    "traynotconnected": [(circle(16, 16, 15), GREY), (ring(16, 16, 10, 4), WHITE)],
    "connect": [(line(4, 28, 14, 18, 5), DARK), (line(28, 4, 18, 14, 5), DARK), (circle(16, 16, 7), GREEN)],
    "disconnect": [(line(4, 28, 14, 18, 5), DARK), (line(28, 4, 18, 14, 5), DARK), (circle(16, 16, 7), RED)],
    "stopconnecting": [(line(4, 28, 14, 18, 5), DARK), (line(28, 4, 18, 14, 5), DARK), (rect(10, 10, 22, 22), ORANGE)],
    "kademlia": [(line(6, 8, 26, 10, 2), DARK), (line(6, 8, 14, 26, 2), DARK), (line(26, 10, 14, 26, 2), DARK),
                 (circle(6, 8, 4), BLUE), (circle(26, 10, 4), GREEN), (circle(14, 26, 4), ORANGE)],
    "server": [(rect(6, 3, 26, 12), DARK), (rect(6, 15, 26, 24), DARK), (circle(22, 7.5, 2), GREEN),
               (circle(22, 19.5, 2), GREEN), (rect(14, 24, 18, 28), DARK), (rect(6, 27, 26, 29), DARK)],
    "transfer": arrows(GREEN, BLUE),
    "search": [(ring(13, 13, 10, 3.5), DARK), (circle(13, 13, 6.5), (200, 225, 250)), (line(20, 20, 29, 29, 5), DARK)],
    # The search page: methods (finished and running), file types and the result marks.
    "searchmethod_server": server_search(),
    "searchmethod_serveractive": running(server_search()),
    "searchmethod_global": globe(BLUE),
    "searchmethod_globalactive": running(globe(BLUE)),
    "searchmethod_kademlia": kad_nodes(),
    "searchmethod_kademliaactive": running(kad_nodes()),
    "searchmethod_kadserver": [(rect(2, 16, 14, 22), DARK), (rect(2, 24, 14, 30), DARK)] + kad_nodes(8),
    "searchmethod_filedonkey": globe(ORANGE) + [(rect(12, 20, 30, 30), WHITE), (ring(21, 25, 4, 1.5), DARK),
                                                (line(24, 28, 28, 31, 2), DARK)],
    "searchfiletype_any": page(GREY, (8, 12, 16, 20, 24)),
    "searchfiletype_document": page(BLUE, (8, 12, 16, 20)) + [(rect(10, 24, 17, 25.5), BLUE)],
    "searchfiletype_archive": [(rect(5, 4, 27, 28), ORANGE), (rect(14, 4, 18, 28), YELLOW),
                               (rect(13, 14, 19, 19), DARK)],
    "searchfiletype_audio": [(circle(10, 24, 5), DARK), (circle(23, 21, 5), DARK), (rect(12.5, 6, 15, 24), DARK),
                             (rect(25.5, 4, 28, 21), DARK), (polygon((12.5, 6), (28, 3), (28, 8), (12.5, 11)), DARK)],
    "searchfiletype_cdimage": [(circle(16, 16, 14), (190, 200, 215)), (ring(16, 16, 14, 1.5), DARK),
                               (ring(16, 16, 9, 2), (230, 235, 245)), (circle(16, 16, 4), WHITE),
                               (ring(16, 16, 4, 1.2), DARK)],
    "searchfiletype_picture": [(rect(2, 5, 30, 27), DARK), (rect(4, 7, 28, 25), (170, 210, 245)),
                               (circle(22, 12, 3), YELLOW), (polygon((4, 25), (13, 13), (20, 21), (23, 18), (28, 25)),
                                                             GREEN)],
    "searchfiletype_program": [(rect(2, 4, 30, 28), DARK), (rect(4, 10, 28, 26), WHITE), (rect(4, 6, 28, 8), BLUE),
                               (line(8, 14, 13, 18, 2), DARK), (line(13, 18, 8, 22, 2), DARK),
                               (rect(15, 21, 22, 22.5), DARK)],
    "searchfiletype_video": [(rect(2, 6, 30, 26), DARK)] + [(rect(x, 8, x + 2, 10), WHITE) for x in (4, 10, 16, 22, 28)]
    + [(rect(x, 22, x + 2, 24), WHITE) for x in (4, 10, 16, 22, 28)] + [(polygon((12, 11), (21, 16), (12, 21)), WHITE)],
    "aabcollectionfiletype": [(rect(10, 2, 28, 24), GREY), (rect(7, 5, 25, 27), (200, 200, 200)),
                              (rect(4, 8, 22, 30), DARK), (rect(5.5, 9.5, 20.5, 28.5), WHITE),
                              (ring(11, 19, 4, 2), BLUE), (ring(16, 19, 4, 2), GREEN)],
    "spam": [(circle(16, 16, 14), RED), (ring(16, 16, 14, 1.5), DARK), (rect(7, 13.5, 25, 18.5), WHITE)],
    "collection_search": [(polygon((2, 4), (24, 4), (24, 18), (12, 18), (6, 24), (7, 18), (2, 18)), YELLOW),
                          (ring(22, 21, 6, 2.5), DARK), (circle(22, 21, 3.5), (200, 225, 250)),
                          (line(26, 25, 30, 29, 3.5), DARK)],
    "preview": [(polygon((2, 16), (9, 9), (16, 7), (23, 9), (30, 16), (23, 23), (16, 25), (9, 23)), DARK),
                (polygon((4, 16), (10, 10.5), (16, 9), (22, 10.5), (28, 16), (22, 21.5), (16, 23), (10, 21.5)), WHITE),
                (circle(16, 16, 6), BLUE), (circle(16, 16, 2.8), DARK), (circle(14, 14, 1.2), WHITE)],
    "back": [(polygon((3, 16), (15, 5), (15, 12), (29, 12), (29, 20), (15, 20), (15, 27)), BLUE)],
    "forward": [(polygon((29, 16), (17, 5), (17, 12), (3, 12), (3, 20), (17, 20), (17, 27)), BLUE)],
    "cancel": [(circle(16, 16, 14), RED), (line(10, 10, 22, 22, 4), WHITE), (line(22, 10, 10, 22, 4), WHITE)],
    "sharedfiles": [(rect(3, 10, 29, 28), YELLOW), (rect(3, 6, 13, 10), YELLOW), (rect(3, 12, 29, 13), ORANGE)],
    "messages": [(polygon((3, 4), (29, 4), (29, 22), (14, 22), (7, 29), (8, 22), (3, 22)), BLUE),
                 (rect(7, 9, 25, 10.5), WHITE), (rect(7, 14, 20, 15.5), WHITE)],
    "irc": [(rect(2, 4, 30, 26), DARK), (rect(4, 6, 28, 24), (30, 30, 30)), (line(7, 10, 12, 14, 2), GREEN),
            (line(12, 14, 7, 18, 2), GREEN), (rect(14, 18, 22, 19.5), GREEN)],
    "statistics": [(rect(3, 27, 29, 29), DARK), (rect(5, 16, 10, 27), BLUE), (rect(13, 8, 18, 27), GREEN),
                   (rect(21, 12, 26, 27), ORANGE)],
    "preferences": [(circle(16, 16, 12), GREY)] + [
        (line(16 + 10 * math.cos(a * math.pi / 4), 16 + 10 * math.sin(a * math.pi / 4),
              16 + 15 * math.cos(a * math.pi / 4), 16 + 15 * math.sin(a * math.pi / 4), 5), GREY)
        for a in range(8)] + [(circle(16, 16, 5), WHITE)],
    "tools": [(line(6, 26, 20, 12, 5), DARK), (ring(23, 9, 7, 3.5), DARK), (polygon((23, 9), (31, 1), (31, 9)), WHITE)],
    "help": [(circle(16, 16, 15), BLUE), (ring(16, 12, 6, 3), WHITE), (rect(9, 11, 14, 17), BLUE),
             (rect(14.5, 17, 17.5, 21), WHITE), (circle(16, 25, 2), WHITE)],
    "kadcontactlist": [(rect(3, 4, 29, 28), DARK), (rect(5, 6, 27, 26), WHITE)] + [
        (circle(9, y, 2.5), BLUE) for y in (10, 16, 22)] + [(rect(13, y - 1, 25, y + 1), GREY) for y in (10, 16, 22)],
    "kadbootstrap": [(circle(16, 16, 14), BLUE), (circle(16, 16, 11), WHITE), (circle(16, 16, 4), BLUE)] + [
        (line(16, 16, 16 + 11 * math.cos(a * math.pi / 3), 16 + 11 * math.sin(a * math.pi / 3), 2), BLUE)
        for a in range(6)],
    "kadcurrentsearches": [(ring(13, 13, 10, 3.5), DARK), (circle(13, 13, 6.5), (200, 225, 250)),
                           (line(20, 20, 29, 29, 5), DARK), (circle(13, 13, 3), GREEN)],
    "contact0": [(circle(16, 16, 12), GREEN), (ring(16, 16, 12, 2), DARK)],
    "contact1": [(circle(16, 16, 12), (120, 200, 80)), (ring(16, 16, 12, 2), DARK)],
    "contact2": [(circle(16, 16, 12), YELLOW), (ring(16, 16, 12, 2), DARK)],
    "contact3": [(circle(16, 16, 12), BLUE), (ring(16, 16, 12, 2), DARK)],
    "contact4": [(circle(16, 16, 12), RED), (ring(16, 16, 12, 2), DARK)],
    "srcunknown": [(circle(16, 16, 12), GREY), (ring(16, 16, 12, 2), DARK), (ring(16, 13, 5, 2.5), WHITE),
                   (rect(10, 12, 14, 17), GREY), (rect(14.5, 17, 17.5, 20), WHITE), (circle(16, 23.5, 1.8), WHITE)],
    "kadfilesearch": [(rect(4, 3, 20, 25), WHITE), (ring(17, 17, 8, 3), DARK), (line(22, 22, 29, 29, 4), DARK),
                      (rect(4, 3, 5, 25), GREY)],
    "kadwordsearch": [(ring(13, 13, 10, 3.5), DARK), (circle(13, 13, 6.5), (250, 230, 160)),
                      (line(20, 20, 29, 29, 5), DARK), (rect(9, 12, 17, 14), DARK)],
    "kadnodesearch": [(ring(13, 13, 10, 3.5), DARK), (circle(13, 13, 6.5), (200, 225, 250)),
                      (line(20, 20, 29, 29, 5), DARK), (circle(13, 13, 3), BLUE)],
    "kadstorefile": [(rect(4, 3, 20, 25), WHITE), (rect(4, 3, 5, 25), GREY),
                     (polygon((24, 4), (30, 12), (26, 12), (26, 28), (22, 28), (22, 12), (18, 12)), GREEN)],
    "kadstoreword": [(rect(3, 12, 17, 16), DARK), (rect(3, 20, 14, 24), DARK),
                     (polygon((24, 4), (30, 12), (26, 12), (26, 28), (22, 28), (22, 12), (18, 12)), ORANGE)],
    "fileinfo": [(rect(6, 3, 26, 29), WHITE), (ring(16, 16, 13, 2), BLUE), (circle(16, 9, 2.5), BLUE),
                 (rect(14, 13, 18, 24), BLUE)],
    "filerename": [(rect(3, 10, 29, 22), WHITE), (rect(3, 10, 29, 11), DARK), (rect(3, 21, 29, 22), DARK),
                   (rect(6, 14, 16, 18), BLUE), (rect(20, 6, 22, 26), DARK)],
    "filecomments": [(polygon((3, 5), (29, 5), (29, 21), (14, 21), (7, 28), (8, 21), (3, 21)), YELLOW),
                     (rect(7, 10, 25, 11.5), DARK), (rect(7, 14, 20, 15.5), DARK)],
    "archive_preview": [(rect(5, 4, 27, 28), ORANGE), (rect(14, 4, 18, 28), YELLOW), (rect(13, 14, 19, 19), DARK)],
    "mediainfo": [(rect(3, 6, 29, 26), DARK), (polygon((12, 10), (22, 16), (12, 22)), WHITE)],
    "metadata": [(rect(5, 3, 27, 29), WHITE), (rect(5, 3, 27, 4.5), DARK)] + [
        (rect(8, y, 24, y + 2), GREY) for y in (9, 14, 19, 24)],
    "log": [(rect(4, 3, 28, 29), DARK), (rect(6, 5, 26, 27), WHITE)] + [
        (rect(8, y, 11, y + 2), BLUE) for y in (8, 13, 18, 23)] + [
        (rect(13, y, x, y + 2), GREY) for y, x in ((8, 24), (13, 20), (18, 23), (23, 18))],
    "ed2klink": [(ring(11, 18, 7, 3), BLUE), (ring(21, 14, 7, 3), GREEN)],
    "clientdetails": [(circle(16, 10, 6), BLUE), (polygon((5, 29), (8, 19), (24, 19), (27, 29)), BLUE),
                      (circle(25, 25, 5), WHITE), (ring(25, 25, 5, 1.5), DARK)],
    "rating_notrated": [(ring(16, 16, 11, 3), GREY)],
    "rating_fake": [(circle(16, 16, 13), RED), (line(10, 10, 22, 22, 4), WHITE), (line(22, 10, 10, 22, 4), WHITE)],
    "rating_poor": [(circle(16, 16, 13), ORANGE), (rect(8, 14, 12, 18), WHITE)],
    "rating_fair": [(circle(16, 16, 13), YELLOW), (rect(8, 14, 12, 18), DARK), (rect(14, 14, 18, 18), DARK)],
    "rating_good": [(circle(16, 16, 13), (120, 200, 80)), (rect(6, 14, 10, 18), WHITE), (rect(12, 14, 16, 18), WHITE),
                    (rect(18, 14, 22, 18), WHITE)],
    "connectednotnot": lamps(0, 0),
    "connectednotlow": lamps(0, 1),
    "connectednothigh": lamps(0, 2),
    "connectedlownot": lamps(1, 0),
    "connectedlowlow": lamps(1, 1),
    "connectedlowhigh": lamps(1, 2),
    "connectedhighnot": lamps(2, 0),
    "connectedhighlow": lamps(2, 1),
    "connectedhighhigh": lamps(2, 2),
    "up0down0": arrows(GREY, GREY),
    "up0down1": arrows(GREY, BLUE),
    "up1down0": arrows(GREEN, GREY),
    "up1down1": arrows(GREEN, BLUE),
    "incoming": [(rect(3, 10, 29, 28), YELLOW), (rect(3, 6, 13, 10), YELLOW),
                 (polygon((16, 26), (24, 17), (19, 17), (19, 8), (13, 8), (13, 17), (8, 17)), GREEN)],
    "convert": [(rect(3, 4, 17, 22), WHITE), (rect(3, 4, 4.5, 22), GREY), (rect(15, 10, 29, 28), YELLOW),
                (polygon((10, 26), (17, 19), (17, 23), (26, 23), (26, 29), (17, 29), (17, 33)), GREEN)],
    "wizard": [(line(5, 28, 20, 13, 4), DARK), (line(18, 15, 21, 12, 4), WHITE),
               (polygon((24, 1), (26, 6), (31, 8), (26, 10), (24, 15), (22, 10), (17, 8), (22, 6)), YELLOW)],
    "ipfilter": [(polygon((2, 4), (30, 4), (19, 16), (19, 28), (13, 24), (13, 16)), BLUE),
                 (rect(2, 4, 30, 7), DARK)],
    "pastelink": [(rect(5, 5, 27, 30), ORANGE), (rect(8, 8, 24, 27), WHITE), (rect(11, 2, 21, 8), DARK),
                  (ring(13, 18, 4.5, 2), BLUE), (ring(19, 18, 4.5, 2), GREEN)],
    "scheduler": [(circle(16, 16, 14), DARK), (circle(16, 16, 12), WHITE), (line(16, 16, 16, 7, 2.5), DARK),
                  (line(16, 16, 22, 19, 2.5), DARK), (circle(16, 16, 2), RED)],
    "exit": [(ring(16, 17, 12, 3.5), RED), (rect(12, 1, 20, 12), CLEAR), (rect(14, 2, 18, 17), RED)],
    "speed": gauge(120, BLUE),
    "speedmax": gauge(15, GREEN),
    "speedmin": gauge(165, ORANGE),
    "restorewindow": [(rect(3, 9, 23, 29), DARK), (rect(5, 14, 21, 27), WHITE), (rect(10, 3, 29, 22), DARK),
                      (rect(12, 8, 27, 20), WHITE), (rect(3, 9, 23, 13), BLUE), (rect(10, 3, 29, 7), BLUE)],
    "rating_excellent": [(circle(16, 16, 13), GREEN)] + [(rect(x, 14, x + 3, 18), WHITE) for x in (5, 10, 15, 20)],
    # The transfer window's views.
    "splitwindow": [(rect(3, 3, 29, 14), BLUE), (rect(3, 18, 29, 29), GREEN), (rect(3, 15, 29, 17), DARK)],
    "downloadfiles": [(rect(3, 3, 20, 29), DARK), (rect(4.5, 4.5, 18.5, 27.5), WHITE)] + arrows(WHITE, GREEN)[1:],
    "clientsonqueue": [(circle(x, 12, 4), c) for x, c in ((7, GREY), (16, BLUE), (25, GREY))]
    + [(rect(x - 4, 18, x + 4, 27), c) for x, c in ((7, GREY), (16, BLUE), (25, GREY))],
    "clientsknown": [(circle(11, 10, 5), BLUE), (rect(4, 17, 18, 28), BLUE), (circle(22, 12, 5), GREEN),
                     (rect(15, 19, 29, 29), GREEN)],
    "allfiles": [(rect(x, y, x + 16, y + 20), c) for x, y, c in ((3, 3, GREY), (8, 6, WHITE), (13, 9, YELLOW))],
    # The state of a download source.
    "srcdownloading": [(circle(16, 16, 13), GREEN)] + [(polygon((16, 26), (25, 15), (7, 15)), WHITE),
                                                       (rect(12, 6, 20, 16), WHITE)],
    "srconqueue": [(circle(16, 16, 13), YELLOW), (ring(16, 16, 13, 2), DARK), (line(16, 16, 16, 8, 3), DARK),
                   (line(16, 16, 22, 19, 3), DARK)],
    "srcconnecting": [(circle(16, 16, 13), ORANGE), (line(8, 16, 24, 16, 4), WHITE), (line(24, 16, 18, 10, 4), WHITE),
                      (line(24, 16, 18, 22, 4), WHITE)],
    "srcnnpqf": [(circle(16, 16, 13), RED), (rect(7, 14, 25, 18), WHITE)],
    # Peers by their software, and the marks over them.
    **{name: [(circle(16, 10, 7), colour), (polygon((4, 30), (7, 19), (25, 19), (28, 30)), colour),
              (ring(16, 10, 7, 1.5), DARK)]
       for name, colour in (("clientedonkey", (60, 90, 160)), ("clientcompatible", GREEN),
                            ("clientmldonkey", ORANGE), ("clientedonkeyhybrid", (130, 80, 170)),
                            ("clientshareaza", (40, 170, 170)), ("clientzovoz", RED), ("clientlphant", GREY))},
    "clientsecureovl": [(circle(8, 24, 6), YELLOW), (line(12, 22, 20, 14, 3), YELLOW), (circle(8, 24, 2), DARK)],
    "overlayobfu": [(rect(3, 20, 13, 29), DARK), (ring(8, 20, 4, 1.8), DARK)],
    "overlaysecureobfu": [(rect(3, 20, 13, 29), GREEN), (ring(8, 20, 4, 1.8), GREEN)],
    # The server window.
    "serverlist": [(rect(5, y, 27, y + 6), DARK) for y in (3, 12, 21)] + [(circle(22, y + 3, 1.5), GREEN)
                                                                          for y in (3, 12, 21)],
    "serverinfo": [(rect(3, 3, 20, 28), DARK), (circle(23, 20, 8), BLUE), (rect(22, 18, 24, 25), WHITE),
                   (circle(23, 15, 1.5), WHITE)],
    # The IRC window's format bar.
    "bold": [(ring(15.5, 10, 6, 3.25), DARK), (ring(16.5, 21.5, 7, 3.5), DARK), (rect(0, 0, 15.5, 32), CLEAR),
             (rect(6, 4, 15.5, 7.25), DARK), (rect(6, 14, 16.5, 17.25), DARK), (rect(6, 25, 16.5, 28.5), DARK),
             (rect(6, 4, 11, 28.5), DARK)],
    "underline": [(ring(16, 16, 9, 4.5), DARK), (rect(0, 0, 32, 16), CLEAR), (rect(7, 3, 11.5, 16), DARK),
                  (rect(20.5, 3, 25, 16), DARK), (rect(4, 27, 28, 30), BLUE)],
    "colour": [(circle(16, 16, 14), (235, 215, 175)), (ring(16, 16, 14, 1.5), DARK), (circle(10, 11, 3.5), RED),
               (circle(18, 8, 3.5), GREEN), (circle(24, 14, 3.5), BLUE), (circle(10, 20, 3.5), YELLOW),
               (circle(20, 22, 4), CLEAR)],
    "resetformat": [(polygon((3, 20), (16, 7), (29, 20), (20, 29), (12, 29)), DARK),
                    (polygon((5.5, 20), (16, 9.5), (26.5, 20), (19, 27.5), (13, 27.5)), WHITE),
                    (polygon((16, 9.5), (26.5, 20), (21, 25.5), (10.5, 15)), (230, 120, 150)),
                    (rect(3, 29, 29, 30.5), GREY)],
}


def render(shapes):
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter: none
        for px in range(SIZE):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    colour = None
                    for inside, fill in shapes:
                        if inside(x, y):
                            colour = fill
                    if colour:
                        r, g, b, a = r + colour[0], g + colour[1], b + colour[2], a + 1
            n = SAMPLES * SAMPLES
            if a:
                row += bytes([round(r / a), round(g / a), round(b / a), round(255 * a / n)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src", "res", "icons")
    os.makedirs(folder, exist_ok=True)
    for name, shapes in ICONS.items():
        with open(os.path.join(folder, name + ".png"), "wb") as out:
            out.write(png(render(shapes)))


if __name__ == "__main__":
    main()
