"""Quorvane animation preview, run by Blender headless.

    blender --background --factory-startup --python quorvane_anim_preview.py -- render-job.json render-result.json

The render job holds data only: the R15 parts (sizes, colours, sides) and,
for every frame baked by Quorvane, where each part is in Roblox's space. No
code from the agent runs here: the animation was checked and baked before.
This builds the character from boxes, keys every frame, renders the sheet of
chosen frames (top row from the right side, bottom row from three-quarter
front; left limbs blue, right limbs orange) and saves the animated character
in its Roblox colours as animation.blend.
"""

import json
import os
import sys
import traceback

import bpy
import numpy
from mathutils import Matrix, Quaternion, Vector

CELL = 256
TO_BLENDER = Matrix.Rotation(1.5707963267948966, 4, "X")
ANALYSIS = {"left": (0.16, 0.42, 0.95, 1.0), "right": (0.98, 0.5, 0.12, 1.0)}
TORSO = (0.55, 0.6, 0.68, 1.0)
HEAD = (0.96, 0.82, 0.3, 1.0)
FACE = (0.03, 0.03, 0.04, 1.0)
GROUND = (0.45, 0.47, 0.5, 1.0)
GROUND_ANALYSIS = (0.78, 0.8, 0.83, 1.0)


def linear(byte):
    c = byte / 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def material(name, rgba):
    mat = bpy.data.materials.new(name)
    mat.diffuse_color = rgba
    mat.use_nodes = True
    node = mat.node_tree.nodes.get("Principled BSDF") if mat.node_tree else None
    if node is not None:
        node.inputs["Base Color"].default_value = rgba
        node.inputs["Roughness"].default_value = 0.55
    return mat


def box_mesh(name, size, offset=(0.0, 0.0, 0.0)):
    hx, hy, hz = size[0] / 2.0, size[1] / 2.0, size[2] / 2.0
    ox, oy, oz = offset
    verts = [(ox + sx * hx, oy + sy * hy, oz + sz * hz)
             for sx in (-1, 1) for sy in (-1, 1) for sz in (-1, 1)]
    faces = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata(verts, [], faces)
    mesh.update()
    import bmesh
    bm = bmesh.new()
    bm.from_mesh(mesh)
    bmesh.ops.recalc_face_normals(bm, faces=bm.faces)
    bm.to_mesh(mesh)
    bm.free()
    return mesh


def coloured(obj, mat, classic, analysis):
    obj.data.materials.append(mat)
    obj["classic"] = list(classic)
    obj["analysis"] = list(analysis)


def build_character(scene, parts):
    objects = []
    for part in parts:
        name = part["name"]
        rgb = [linear(c) for c in part["color"]]
        rgba = (rgb[0], rgb[1], rgb[2], 1.0)
        obj = bpy.data.objects.new(name, box_mesh(name, part["size"]))
        scene.collection.objects.link(obj)
        obj.rotation_mode = "QUATERNION"
        side = part.get("side", "")
        if side in ANALYSIS:
            analysis = ANALYSIS[side]
        else:
            analysis = HEAD if name == "Head" else TORSO
        coloured(obj, material(name, rgba), rgba, analysis)
        objects.append(obj)
        if name == "Head":
            depth = part["size"][2]
            face = bpy.data.objects.new("Face", box_mesh("Face", (0.7, 0.35, 0.06), (0.0, 0.05, -(depth / 2.0) - 0.02)))
            scene.collection.objects.link(face)
            face.parent = obj
            coloured(face, material("Face", FACE), FACE, FACE)
    return objects


def placement(t):
    m = TO_BLENDER @ Matrix.Translation(Vector((t[0], t[1], t[2]))) @ Quaternion((t[6], t[3], t[4], t[5])).to_matrix().to_4x4()
    loc, rot, _scale = m.decompose()
    return loc, rot


def animate(scene, objects, frames, fps):
    scene.render.fps = int(fps)
    scene.frame_start = 1
    scene.frame_end = max(1, len(frames))
    try:
        bpy.context.preferences.edit.keyframe_new_interpolation_type = "LINEAR"
    except Exception:
        pass
    previous = [None] * len(objects)
    lows = [None, None, None]
    highs = [None, None, None]
    for f, frame in enumerate(frames):
        for i, obj in enumerate(objects):
            loc, rot = placement(frame[i])
            if previous[i] is not None:
                rot.make_compatible(previous[i])
            previous[i] = rot.copy()
            obj.location = loc
            obj.rotation_quaternion = rot
            obj.keyframe_insert(data_path="location", frame=f + 1)
            obj.keyframe_insert(data_path="rotation_quaternion", frame=f + 1)
            for a in range(3):
                lo, hi = loc[a] - 1.0, loc[a] + 1.0
                lows[a] = lo if lows[a] is None else min(lows[a], lo)
                highs[a] = hi if highs[a] is None else max(highs[a], hi)
    if lows[0] is None:
        lows, highs = [-1.0, -1.0, 0.0], [1.0, 1.0, 1.0]
    lows[2] = min(lows[2], 0.0)
    centre = Vector(((lows[0] + highs[0]) / 2, (lows[1] + highs[1]) / 2, (lows[2] + highs[2]) / 2))
    extent = max(highs[2] - lows[2], highs[1] - lows[1], highs[0] - lows[0], 4.0)
    return centre, extent


def add_ground(scene):
    mesh = bpy.data.meshes.new("Ground")
    mesh.from_pydata([(-60, -60, 0), (60, -60, 0), (60, 60, 0), (-60, 60, 0)], [], [(0, 1, 2, 3)])
    mesh.update()
    ground = bpy.data.objects.new("Ground", mesh)
    scene.collection.objects.link(ground)
    coloured(ground, material("Ground", GROUND), GROUND, GROUND_ANALYSIS)


def set_look(scene):
    scene.render.resolution_x = CELL
    scene.render.resolution_y = CELL
    scene.render.resolution_percentage = 100
    scene.render.film_transparent = False
    scene.render.engine = "BLENDER_WORKBENCH"
    shading = scene.display.shading
    shading.light = "STUDIO"
    shading.color_type = "OBJECT"
    shading.show_shadows = True
    shading.show_cavity = True
    if scene.world is None:
        scene.world = bpy.data.worlds.new("QuorWorld")
    scene.world.color = (0.62, 0.66, 0.72)
    shading.background_type = "WORLD"
    scene.display.shadow_focus = 0.6


def use_colours(prop):
    for obj in bpy.data.objects:
        if prop in obj.keys():
            obj.color = tuple(obj[prop])


def aim(cam, centre, direction, distance):
    cam.location = centre + direction * distance
    cam.rotation_euler = (centre - cam.location).to_track_quat("-Z", "Y").to_euler()


def shoot(scene, cam, path, direction, centre, extent, ortho):
    d = Vector(direction).normalized()
    if ortho:
        cam.data.type = "ORTHO"
        cam.data.ortho_scale = extent * 1.1
        distance = extent * 4.0
    else:
        cam.data.type = "PERSP"
        cam.data.lens = 50
        distance = extent * 2.2
    aim(cam, centre, d, distance)
    cam.data.clip_end = distance + extent * 6.0
    scene.render.filepath = path
    bpy.ops.render.render(write_still=True)


def compose_sheet(rows, out_path):
    cols = max(len(r) for r in rows)
    height, width = CELL * len(rows), CELL * cols
    sheet = numpy.ones((height, width, 4), dtype=numpy.float32)
    for r, row in enumerate(rows):
        y0 = (len(rows) - 1 - r) * CELL
        for c, path in enumerate(row):
            img = bpy.data.images.load(path)
            px = numpy.array(img.pixels[:], dtype=numpy.float32).reshape((img.size[1], img.size[0], 4))
            sheet[y0:y0 + CELL, c * CELL:(c + 1) * CELL, :] = px[:CELL, :CELL, :]
            bpy.data.images.remove(img)
    for c in range(1, cols):
        sheet[:, c * CELL - 1:c * CELL + 1, :3] = 0.3
    for r in range(1, len(rows)):
        sheet[r * CELL - 1:r * CELL + 1, :, :3] = 0.3
    img = bpy.data.images.new("QuorSheet", width=width, height=height, alpha=True)
    img.pixels = sheet.ravel().tolist()
    img.filepath_raw = out_path
    img.file_format = "PNG"
    img.save()
    bpy.data.images.remove(img)


def main(job):
    out_dir = job["out_dir"]
    parts = job["parts"]
    frames = job["frames"]
    sheet_frames = job["sheet_frames"]
    scene = bpy.context.scene
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj, do_unlink=True)
    objects = build_character(scene, parts)
    centre, extent = animate(scene, objects, frames, job.get("fps", 30))
    add_ground(scene)
    cam = bpy.data.objects.new("Camera", bpy.data.cameras.new("Camera"))
    scene.collection.objects.link(cam)
    scene.camera = cam
    set_look(scene)
    use_colours("analysis")
    side, front = [], []
    for n, index in enumerate(sheet_frames):
        scene.frame_set(int(index) + 1)
        side.append(os.path.join(out_dir, "sheet-side-%d.png" % n))
        shoot(scene, cam, side[-1], (1.0, 0.0, 0.08), centre, extent, True)
        front.append(os.path.join(out_dir, "sheet-front-%d.png" % n))
        shoot(scene, cam, front[-1], (0.8, 1.0, 0.45), centre, extent, False)
    compose_sheet([side, front], os.path.join(out_dir, "sheet.png"))
    for path in side + front:
        try:
            os.remove(path)
        except OSError:
            pass
    use_colours("classic")
    scene.display.shading.color_type = "MATERIAL"
    cam.data.type = "PERSP"
    cam.data.lens = 50
    aim(cam, centre, Vector((0.8, 1.0, 0.45)).normalized(), extent * 2.2)
    scene.frame_set(1)
    bpy.ops.wm.save_as_mainfile(filepath=os.path.join(out_dir, "animation.blend"), compress=True)


def run():
    argv = sys.argv
    args = argv[argv.index("--") + 1:] if "--" in argv else []
    result = {"ok": False, "error": "no render job given", "trace": ""}
    try:
        with open(args[0], encoding="utf-8") as f:
            job = json.load(f)
        main(job)
        result = {"ok": True, "error": None}
    except Exception as e:
        result = {"ok": False, "error": "%s: %s" % (type(e).__name__, e), "trace": traceback.format_exc()[-2000:]}
    with open(args[1] if len(args) > 1 else "render-result.json", "w", encoding="utf-8") as f:
        json.dump(result, f)


run()
