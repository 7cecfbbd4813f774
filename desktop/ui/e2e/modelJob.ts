// A model job built by the real builder in Debian's Blender, saved in a data
// folder as the workshop keeps one: the proposal dialog's fixture.
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { dataDir } from "./harness";

export const BLENDER = "/usr/bin/blender";
const BUILDER = join(import.meta.dirname, "..", "..", "..", "zelvador-core", "src", "model_workshop", "quorvane_model_builder.py");

/** Why no model can be built here, or "". */
export const noBlender = existsSync(BLENDER) ? "" : `no Blender at ${BLENDER}`;

/** A crate of two parts, in two colourings. */
export const CRATE = `
bpy.ops.mesh.primitive_cube_add(size=2, location=(0, 0, 1))
crate = bpy.context.active_object
crate.name = "Crate"
quor.assign(crate, quor.material("Wood", (200, 120, 40), surface="Wood"))
bpy.ops.mesh.primitive_cube_add(size=1, location=(0, 0, 2.5))
lid = bpy.context.active_object
quor.assign(lid, quor.material("Lid", (40, 160, 220)))
quor.variant("Night", {"Wood": (20, 20, 90), "Lid": (250, 250, 250)})
`;

/** A job folder built by the real builder, saved as a proposal of `projectId`. */
export function buildJob(env: NodeJS.ProcessEnv, projectId: string, id: string, status: string): void {
  const folder = join(dataDir(env), "models", projectId, id);
  mkdirSync(folder, { recursive: true });
  copyFileSync(BUILDER, join(folder, "quorvane_model_builder.py"));
  writeFileSync(join(folder, "model.py"), CRATE);
  writeFileSync(join(folder, "job.json"), JSON.stringify({
    script_path: join(folder, "model.py"), out_dir: folder, max_triangles: 20000, name: "Crate", base_blend: null,
  }));
  const run = spawnSync(BLENDER, ["--background", "--factory-startup", "--python", join(folder, "quorvane_model_builder.py"),
    "--", join(folder, "job.json"), join(folder, "result.json")],
    // Debian's Blender takes its Python's home from the first python3 on PATH (another one, such as
    // pyenv's, has no numpy): the program's own runs set PATH the same way.
    { cwd: folder, timeout: 240_000, env: { ...process.env, PATH: "/usr/bin:/bin" } });
  if (run.status === null) throw new Error("Blender did not finish");
  const result = JSON.parse(readFileSync(join(folder, "result.json"), "utf8"));
  if (!result.ok) throw new Error(`the build failed: ${result.error}`);
  writeFileSync(join(folder, "job-state.json"), JSON.stringify({
    id, projectId, windowId: null, name: "Crate", status, report: result.report, error: null, baseJobId: null,
    createdAt: new Date().toISOString(), banked: false,
  }, null, 2));
}
