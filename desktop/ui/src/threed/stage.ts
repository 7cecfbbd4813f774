// What both 3D views stand on: the renderer (sRGB, ACES tone mapping, soft
// shadows), a dark scene lit by a room's prefiltered light, a perspective
// camera and orbit controls that keep it above the ground.
import * as THREE from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { RoomEnvironment } from "three/examples/jsm/environments/RoomEnvironment.js";
import { disposeTree } from "./dispose";

export interface Stage {
  renderer: THREE.WebGLRenderer;
  scene: THREE.Scene;
  camera: THREE.PerspectiveCamera;
  controls: OrbitControls;
  /** Gives back the scene's resources, the environment and the WebGL context. */
  dispose(): void;
}

/** The camera's field and planes and the orbit distances are the view's to set. */
export function createStage(host: HTMLDivElement, o: { exposure: number; environment: number }): Stage {
  const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  renderer.toneMapping = THREE.ACESFilmicToneMapping;
  renderer.toneMappingExposure = o.exposure;
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = THREE.PCFSoftShadowMap;
  host.appendChild(renderer.domElement);

  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0x14171f);
  const pmrem = new THREE.PMREMGenerator(renderer);
  const room = new RoomEnvironment();
  const env = pmrem.fromScene(room, 0.04);
  scene.environment = env.texture;
  scene.environmentIntensity = o.environment;

  const camera = new THREE.PerspectiveCamera();
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.enableDamping = true;
  controls.dampingFactor = 0.08;
  controls.rotateSpeed = 0.8;
  controls.zoomToCursor = true;
  controls.screenSpacePanning = true;
  controls.maxPolarAngle = 0.495 * Math.PI;

  return {
    renderer,
    scene,
    camera,
    controls,
    dispose() {
      controls.dispose();
      disposeTree(scene);
      env.dispose();
      pmrem.dispose();
      room.dispose?.();
      renderer.dispose();
      renderer.forceContextLoss();
      renderer.domElement.remove();
    },
  };
}

/** Keeps the drawing at the host's size, redrawing on each change; gives back what stops it. */
export function followHostSize(host: HTMLDivElement, stage: Pick<Stage, "renderer" | "camera">, redraw: () => void): () => void {
  const resize = () => {
    const w = Math.max(host.clientWidth, 1);
    const h = Math.max(host.clientHeight, 1);
    stage.renderer.setSize(w, h, false);
    stage.camera.aspect = w / h;
    stage.camera.updateProjectionMatrix();
    redraw();
  };
  const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(resize);
  observer?.observe(host);
  resize();
  return () => observer?.disconnect();
}
