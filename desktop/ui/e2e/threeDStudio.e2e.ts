// The 3D Studio tab against the real backend with Debian's Blender as the
// search finds it (no wrapper) and a virtual environment's python3 first on
// PATH: the engine ready with 3.4.1, a request made into a spec,
// the first build drawn in the model viewer, the quality gate, approval and
// the export banner with the revealed folder, then the same tab in French;
// and a refused request named beside its field and said as a refusal, with
// where such a thing is made, and a treasure chest taken.
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, onTestFinished } from "vitest";
import { canvasLook } from "./canvas";
import { NO_BACKEND, SHOTS, cannotRun, invokeCli, openProject, recordSaid, saidSince, showTab, startSession, type Session } from "./harness";

const BLENDER = "/usr/bin/blender";
const missing = cannotRun("create_project", "start_asset_task", "generate_asset", "read_asset_file", "finalize_asset_export");
const noBlender = existsSync(BLENDER) ? "" : `no Blender at ${BLENDER}`;
if (missing || noBlender) console.warn(`3D Studio flows skipped: ${missing || noBlender}`);

let s: Session;
let opened = "";

/** How many distinct colours the model's canvas shows. */
const canvasColours = async () => (await canvasLook(s.page.getByTestId("model-canvas").locator("canvas"))).colours;

const BUSY = "The 3D engine is busy or the machine is under pressure; the job was not started. Try again in a moment.";

/**
 * The first version's button once its build is done. A machine under
 * pressure (the other files' builds beside this one) refuses the heavy job
 * and says to try again: the user presses Regenerate, and so does this, for
 * about two minutes, as long as a neighbour's Blender can keep two cores busy.
 * Any other failure ends the test with what the page said.
 */
async function firstVersion(page: Session["page"]) {
  const v1 = page.getByRole("button", { name: /^v1/ });
  const failed = page.locator(".toast", { hasText: /failed: / });
  for (let tries = 0; ; tries++) {
    const shown = await v1.or(failed).first().waitFor({ timeout: 300_000 }).then(() => true, () => false);
    if (await v1.isVisible()) return v1;
    const said = shown ? await failed.first().innerText() : `nothing after 300 s; the view said: ${await page.locator(".threed").first().innerText().catch(() => "")}`;
    if (!said.includes(BUSY) || tries === 24) throw new Error(`the first build failed: ${said}`);
    const notices = page.locator(".toast-host").getByRole("button", { name: "Dismiss", exact: true });
    while ((await notices.count()) > 0) await notices.first().click().catch(() => {});
    await page.waitForTimeout(5_000);
    await page.getByRole("button", { name: "Regenerate" }).click();
  }
}

describe.skipIf(NO_BACKEND !== "" || missing !== "" || noBlender !== "")("the 3D Studio tab", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    s = await startSession({
      prepare: (env) => {
        // Workbench previews keep the build small; Blender takes the variable from the program's environment.
        env.QUORVANE_PREVIEW_ENGINE = "BLENDER_WORKBENCH";
        // A virtual environment's python3 (without numpy) first on PATH, as on a developer's machine.
        const venv = join(env.HOME!, "venv");
        execFileSync("/usr/bin/python3", ["-m", "venv", "--without-pip", venv]);
        // Revealing the export opens its folder: the opener records what it was given.
        const bin = join(env.HOME!, "bin");
        opened = join(env.HOME!, "opened.txt");
        mkdirSync(bin, { recursive: true });
        writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
        chmodSync(join(bin, "xdg-open"), 0o755);
        env.PATH = `${join(venv, "bin")}:${bin}:${env.PATH}`;
        invokeCli(env, "create_project", {
          input: { name: "Dragons", rootPath: join(env.HOME!, "Documents", "Quorvane", "Dragons"), engine: "roblox_studio", target: "pc" },
        });
      },
    });
    await recordSaid(s.page);
    await s.page.reload();
  }, 120_000);
  afterAll(async () => {
    await s?.stop();
  });

  it("makes a sock dragon from a request, draws it, approves and exports it", async () => {
    const { page } = s;
    await openProject(page, "Dragons");
    await showTab(page, "3D Studio");
    await page.getByRole("heading", { name: "Quorvane 3D Engine" }).waitFor();
    // Read inside the program, the introduction does not open on downloading it.
    await page.getByText("Ask for a 3D asset. Quorvane handles Blender.", { exact: false }).waitFor();
    expect(await page.getByText("Download Quorvane", { exact: false }).count()).toBe(0);
    // The distribution's Blender is the engine, as every 3D place says, each sentence apart.
    await expect.poll(() => page.getByTestId("engine-panel").locator("p").allTextContents(), { timeout: 30_000 }).toEqual([
      "3D Engine ready: Blender 3.4.1 (system).", "Blender is licensed under the GNU GPL. Quorvane bundles no Blender source.",
    ]);
    await page.getByText("models it with Blender 3.4.1 from this computer,", { exact: false }).waitFor();
    expect(await page.getByText("the managed 3D engine", { exact: false }).count()).toBe(0);
    const generate = page.getByRole("button", { name: "Generate 3D asset" });
    await expect(generate.isDisabled()).resolves.toBe(true);

    await page.getByRole("textbox", { name: "Describe the 3D asset" }).fill("a low-poly sock dragon");
    await generate.click();
    await page.getByRole("heading", { name: "Low-poly Dragon" }).waitFor({ timeout: 30_000 });
    await page.locator(".threed-head .badge", { hasText: "Spec ready" }).waitFor();
    await page.locator(".threed-head .badge", { hasText: "3D Engine: Blender 3.4.1" }).waitFor();
    await page.getByText("Features: sock textile appearance, dragon").waitFor();

    // The first build: its version button, then the GLB drawn on the canvas.
    const v1 = await firstVersion(page);
    await expect(v1.getAttribute("aria-pressed")).resolves.toBe("true");
    await page.getByTestId("model-canvas").locator("canvas").waitFor({ timeout: 60_000 });
    await expect.poll(canvasColours, { timeout: 30_000 }).toBeGreaterThan(30);

    const gate = page.getByTestId("quality-gate");
    await expect(gate.locator("> div").first().textContent()).resolves.toMatch(/^Quality gate · pass/);
    await gate.getByText(/^✓ valid geometry — \d+ object\(s\), \d+ triangle\(s\)$/).waitFor();
    await page.getByText(/^Job log \(\d+\)$/).waitFor();
    // The build is said once, by the asset it made, with its version, triangles and gate.
    const built = (await saidSince(page)).filter((t) => t.startsWith("3D: Low-poly Dragon"));
    expect(built).toHaveLength(1);
    expect(built[0]).toMatch(/^3D: Low-poly Dragon is built — version 1, \d+ triangles\. Quality gate: pass( with warnings)?\.$/);

    // Export waits for approval.
    const exporting = page.getByRole("button", { name: "Export for Roblox" });
    await expect(exporting.getAttribute("title")).resolves.toBe("Approve a version first");
    await page.getByRole("button", { name: "Approve", exact: true }).click();
    await page.locator(".threed-head .badge", { hasText: "Approved" }).waitFor();
    await expect(exporting.getAttribute("title")).resolves.toBe("Verify the export and prepare the Roblox handoff");
    await exporting.click();
    const banner = page.getByTestId("export-banner");
    await banner.waitFor({ timeout: 30_000 });
    await expect(banner.locator("span").textContent()).resolves.toMatch(
      /^Exported Low-poly Dragon: \d+ triangles, \d+ material\(s\), rigged\. GLB ready at low_poly_dragon\.glb → recommended destination: Workspace or ReplicatedStorage\.$/,
    );
    await banner.getByRole("button", { name: "Reveal export" }).waitFor();
    await page.locator(".threed-head .badge", { hasText: "Exported" }).waitFor();
    // The folder that holds the export, opened once.
    await expect.poll(() => (existsSync(opened) ? readFileSync(opened, "utf8").trim().split("\n") : [])).toHaveLength(1);
    expect(existsSync(join(readFileSync(opened, "utf8").trim(), "low_poly_dragon.glb"))).toBe(true);

    // Saved to the Asset Bank, which changes nothing here: it is said.
    const from = (await saidSince(page)).length;
    await page.getByRole("button", { name: "Save to Asset Bank" }).click();
    await expect.poll(async () => (await saidSince(page)).slice(from), { timeout: 30_000 })
      .toContainEqual(expect.stringMatching(/^Saved .+ to the Asset Bank\. Open the Asset Bank to reuse it/));
    expect(s.problems).toEqual([]);
  }, 420_000);

  it("says it in French", async () => {
    const { page } = s;
    await page.evaluate(() => localStorage.setItem("quorvane.ui.lang", "fr"));
    onTestFinished(() => page.evaluate(() => localStorage.removeItem("quorvane.ui.lang")).then(() => {}, () => {}));
    await page.reload();
    await page.getByRole("heading", { name: "Dragons" }).waitFor();
    await showTab(page, "Studio 3D");
    await page.locator(".threed-head .badge", { hasText: "Exporté" }).waitFor({ timeout: 30_000 });
    // The version's status, the asset's type and the session's log line are French too.
    await expect(page.getByRole("button", { name: /^v1/ }).locator(".badge").textContent()).resolves.toBe("exportée");
    await page.locator(".threed-head .badge", { hasText: /^créature$/ }).waitFor();
    await page.getByText(/^Version 1 : \d+ triangles, \d+ matériau\(x\) · /).waitFor();
    await page.getByTestId("quality-gate").getByText(/^Contrôle qualité · /).waitFor();
    await page.getByTestId("quality-gate").getByText(/^✓ géométrie valide — \d+ objet\(s\), \d+ triangle\(s\)$/).waitFor();
    await expect(page.getByTestId("export-banner").locator("span").textContent()).resolves.toMatch(
      /^Low-poly Dragon exporté : \d+ triangles, \d+ matériau\(x\), avec squelette\. GLB prêt dans low_poly_dragon\.glb → destination conseillée : Workspace ou ReplicatedStorage\.$/,
    );
    await page.getByRole("button", { name: "Exporter pour Roblox" }).waitFor();
    await page.getByRole("button", { name: "Nouvel asset" }).click();
    await page.getByRole("heading", { name: "Moteur 3D de Quorvane" }).waitFor();
    await page.getByRole("button", { name: "Générer l'asset 3D" }).waitFor();
    // A refused request is said in French beside its field.
    await page.getByPlaceholder("ex. Crée un dragon low-poly en tissu de chaussette pour mon jeu Roblox").fill("le HUD des pièces");
    await page.getByRole("button", { name: "Générer l'asset 3D" }).click();
    await page.locator(".form-error").getByText("Cela ne ressemble pas à une demande d'asset 3D. Décris un asset à modéliser (ex. « un dragon low-poly en chaussette »).").waitFor();
    await page.locator(".threed-refusal").getByText("Un écran, un menu ou un bouton se conçoit dans le Design d'interface.").waitFor();
    // A thing named by none of intake's nouns is named after what is asked, in the request's words.
    const request = page.getByPlaceholder("ex. Crée un dragon low-poly en tissu de chaussette pour mon jeu Roblox");
    await request.fill("Un petit coffre en bois");
    await page.getByRole("button", { name: "Générer l'asset 3D" }).click();
    await page.getByRole("heading", { name: "Coffre en bois", exact: true }).waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Nouvel asset" }).click();
    // A request that names no thing is named after its type, in French.
    await request.fill("un modèle 3D");
    await page.getByRole("button", { name: "Générer l'asset 3D" }).click();
    await page.getByRole("heading", { name: "Modèle", exact: true }).waitFor({ timeout: 30_000 });
    await page.locator(".threed-head .badge", { hasText: /^modèle$/ }).waitFor();
    await page.locator(".threed-head .badge", { hasText: "Fiche prête" }).waitFor();
    await page.getByText(/^Fiche de l'asset prête · /).waitFor();
    await page.getByRole("button", { name: "Nouvel asset" }).click();
    await page.getByRole("heading", { name: "Moteur 3D de Quorvane" }).waitFor();
  }, 120_000);

  // The form says why a request is refused beside its field, at each window
  // size, and the view made for assets takes a plain description of one.
  it("shows a refusal in the form and takes a treasure chest", async () => {
    const { page } = s;
    await page.reload();
    // Run alone, the page has not opened the project yet: it shows the home page or the introduction.
    const dragons = page.getByRole("heading", { name: "Dragons" });
    await dragons.or(page.locator(".page.home")).or(page.getByRole("button", { name: "Get started" })).first().waitFor({ timeout: 30_000 });
    if (!(await dragons.isVisible())) await openProject(page, "Dragons");
    await showTab(page, "3D Studio");
    await page.getByRole("heading", { name: "Quorvane 3D Engine" }).waitFor();
    const field = page.getByPlaceholder("e.g. Create a low-poly sock-textured dragon for my Roblox game");
    const generate = page.getByRole("button", { name: "Generate 3D asset" });
    const refusal = 'This does not look like a 3D asset request. Describe an asset to model (e.g. "a low-poly sock dragon").';
    const elsewhere = "A screen, a menu or a button is designed in UI Design.";
    for (const size of [{ width: 1440, height: 900 }, { width: 720, height: 450 }, { width: 1024, height: 768 }]) {
      await page.setViewportSize(size);
      await field.fill(`the coins HUD at ${size.width}`);
      await generate.click();
      await expect.poll(() => field.getAttribute("aria-invalid")).toBe("true");
      const message = page.locator(`[id="${await field.getAttribute("aria-describedby")}"]`);
      await expect(message.textContent()).resolves.toBe(`${refusal}${elsewhere}`);
      // Under the field, and inside the window once in view.
      await message.scrollIntoViewIfNeeded();
      const [f, m] = [await field.boundingBox(), await message.boundingBox()];
      expect(m!.y).toBeGreaterThanOrEqual(f!.y + f!.height);
      expect(m!.x >= 0 && m!.x + m!.width <= size.width && m!.y + m!.height <= size.height).toBe(true);
      // A refusal, not a failure: no error notice says it; nothing drawn over
      // it, at its start or its end, once any other notice is dismissed.
      expect(await page.locator(".toast-error").count()).toBe(0);
      const notices = page.locator(".toast-host").getByRole("button", { name: "Dismiss", exact: true });
      while ((await notices.count()) > 0) await notices.first().click().catch(() => {});
      await message.scrollIntoViewIfNeeded();
      const seen = await message.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return [r.left + 4, r.right - 4].map((x) => {
          const hit = document.elementFromPoint(x, r.top + r.height / 2);
          return el.contains(hit) ? "the message" : `${hit?.tagName}.${hit?.className}`;
        });
      });
      expect(seen, `at ${size.width}x${size.height}`).toEqual(["the message", "the message"]);
      await page.screenshot({ path: join(SHOTS, `threed-refusal-${size.width}x${size.height}.png`) });
    }
    // Said once a refusal, with its reason and where to go; never as something that went wrong.
    const said = await saidSince(page);
    expect(said.filter((t) => t === `${refusal} ${elsewhere}`)).toHaveLength(3);
    expect(said.filter((t) => t.startsWith("Something went wrong"))).toEqual([]);
    await page.getByRole("button", { name: "Open UI Design" }).click();
    await expect.poll(() => page.getByRole("tab", { name: "UI Design" }).getAttribute("aria-selected")).toBe("true");
    await showTab(page, "3D Studio");
    await field.fill("A small wooden treasure chest with iron bands");
    expect(await field.getAttribute("aria-invalid")).toBe(null);
    await generate.click();
    await page.locator(".threed-request-line", { hasText: "A small wooden treasure chest with iron bands" }).waitFor({ timeout: 30_000 });
    await page.getByRole("heading", { name: "Wooden treasure chest" }).waitFor();
  }, 120_000);
});
